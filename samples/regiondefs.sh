# Sourced by the sample scripts: editors of a region's stanza files before its cold start (the region
# directory's database/CLASS/CLASS.stanza, stanzas of KEY: lines up to an empty line) and the free ports
# the definitions name.

# set_attr FILE KEY NAME VALUE: the attribute NAME of stanza KEY of a stanza file set to VALUE.
set_attr() {
    awk -v key="$2:" -v name="$3" -v value="$4" '
        $0 == key { inside = 1 }
        $0 == "" { inside = 0 }
        inside && index($0, name "=") == 1 { $0 = name "=" value }
        { print }' "$1" >"$1.new" && mv "$1.new" "$1"
}
# copy_stanza FILE KEY NEW: stanza KEY of a stanza file appended again as NEW.
copy_stanza() {
    { echo; awk -v key="$2:" -v new="$3:" '
        $0 == key { inside = 1; print new; next }
        inside && $0 == "" { exit }
        inside { print }' "$1"; } >>"$1"
}
# free_port [ADDRESS]: a port of ADDRESS (127.0.0.1) that nothing has bound.
free_port() {
    python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' \
        "${1:-127.0.0.1}"
}
# connect DIR ADDRESS PORT CONNECTION PARTNER PARTNERADDRESS PARTNERPORT: the region's listener TCP on PORT
# of ADDRESS and its kova_tcp connection CONNECTION to region PARTNER, whose listener is on PARTNERPORT of
# PARTNERADDRESS, both from the template's definitions and installed at start.
connect() {
    local ld=$1/database/LD/LD.stanza cd=$1/database/CD/CD.stanza
    set_attr "$ld" TCP ActivateOnStartup yes
    set_attr "$ld" TCP TCPAddress "\"$2\""
    set_attr "$ld" TCP TCPService "\"$3\""
    [ "$4" = RGB ] || copy_stanza "$cd" RGB "$4"
    set_attr "$cd" "$4" ActivateOnStartup yes
    set_attr "$cd" "$4" RemoteLUName "\"$5\""
    set_attr "$cd" "$4" RemoteTCPAddress "\"$6\""
    set_attr "$cd" "$4" RemoteTCPPort "$7"
}
# executive DIR PORT CONNECTION PARTNER PARTNERADDRESS PARTNERPORT KEY: the region's peer-to-peer executive
# on PORT of its listener TCP's address (listener definition WEXA: open, with no program) and its wexa_tcp
# connection CONNECTION to PARTNER's executive on PARTNERPORT of PARTNERADDRESS, for distributed
# transaction programs, proven by the key of KEY.
executive() {
    local ld=$1/database/LD/LD.stanza cd=$1/database/CD/CD.stanza
    copy_stanza "$ld" TCP WEXA
    set_attr "$ld" WEXA Protocol open
    set_attr "$ld" WEXA TCPService "\"$2\""
    set_attr "$ld" WEXA ResourceDescription '"the peer-to-peer executive"'
    copy_stanza "$cd" RGB "$3"
    set_attr "$cd" "$3" ConnectionType wexa_tcp
    set_attr "$cd" "$3" ListenerName '"WEXA"'
    set_attr "$cd" "$3" ActivateOnStartup yes
    set_attr "$cd" "$3" RemoteLUName "\"$4\""
    set_attr "$cd" "$3" RemoteTCPAddress "\"$5\""
    set_attr "$cd" "$3" RemoteTCPPort "$6"
    install -m 0600 "$1/keys/$7.key" "$1/keys/$3.key"
}
# mirror DIR SAMPLES: the mirror transaction CPMI, which runs a partner's shipped requests, where the
# region's template lacks it (after the HELO definition of the samples' transactions in SAMPLES).
mirror() {
    grep -q '^CPMI:' "$1/database/TD/TD.stanza" && return 0
    {
        echo
        sed -n '/^HELO:/,/^$/p' "$2/stanzas/TD.stanza" | sed -e 's/^HELO:/CPMI:/' \
            -e 's/^ProgName=.*/ProgName="KJWMIRS"/' -e 's/^ResourceDescription=.*/ResourceDescription="the mirror"/'
    } >>"$1/database/TD/TD.stanza"
}
# remote_file DIR SAMPLES FILE SYSID DESCRIPTION: FILE, the samples' ACCOUNTS of the partner region that the
# connection SYSID reaches (its key of 8 bytes and records of 34).
remote_file() {
    {
        echo
        sed -n '/^ACCOUNTS:/,/^$/p' "$2/stanzas/FD.stanza" | sed -e "s/^ACCOUNTS:/$3:/" \
            -e "s/^RemoteSysId=.*/RemoteSysId=\"$4\"/" -e 's/^RemoteName=.*/RemoteName="ACCOUNTS"/' \
            -e 's/^OpenStatus=.*/OpenStatus=closed/' -e 's/^BaseName=.*/BaseName=""/' -e 's/^IndexName=.*/IndexName=""/' \
            -e 's/^KeyLen=.*/KeyLen=8/' -e 's/^RecordSize=.*/RecordSize=34/' \
            -e "s/^ResourceDescription=.*/ResourceDescription=\"$5\"/"
    } >>"$1/database/FD/FD.stanza"
}
# remote_program DIR SAMPLES PROGRAM SYSID NAME DESCRIPTION: PROGRAM, the samples' program NAME of the partner
# region that the connection SYSID reaches.
remote_program() {
    {
        echo
        sed -n "/^$5:/,/^\$/p" "$2/stanzas/PD.stanza" | sed -e "s/^$5:/$3:/" \
            -e "s/^RemoteSysId=.*/RemoteSysId=\"$4\"/" -e "s/^RemoteName=.*/RemoteName=\"$5\"/" \
            -e "s/^ResourceDescription=.*/ResourceDescription=\"$6\"/"
    } >>"$1/database/PD/PD.stanza"
}
# listener DIR PARAMETERS KEY PROTOCOL DESCRIPTION PROGRAM: a listener without a TCP port of its own, which
# runs PROGRAM (an open listener's) with PARAMETERS.
listener() {
    cat >>"$1/database/LD/LD.stanza" <<EOT

$3:
GroupName=""
ActivateOnStartup=yes
ResourceDescription="$5"
AmendCounter=0
Permanent=no
Protocol=$4
TCPAddress=""
TCPService=""
TCPProcessCount=1
SNAServerTransport=TCP
SNAServerIdentifier=""
SNAServerNodeName=""
NamedPipeName=""
KOVAUserId=""
SSLKeyFile=""
SSLKeyPassword=""
SSLAuthentication=no
SSLEncryption=no
SSLCertificate=""
SSLSessionTimeout=0
StartPhase=normal
ActionOnExit=ignore
OpenPathname="$6"
OpenInitParmString="$2"
EOT
}
# A random password of 8 characters (the most a region keeps).
password() { od -An -N4 -tx1 /dev/urandom | tr -d ' \n'; }
# sna DIR CONNECTION LU: the region's SNA listener SNAL, which receives the allocations its SNA node has for
# it, and its local_sna connection CONNECTION to the partner's LU through the node, both installed at start.
# The region's environment names the node and the region's own LU (KOVA_APPC_NODE, KOVA_APPC_LU).
sna() {
    local cd=$1/database/CD/CD.stanza
    listener "$1" "" SNAL SNA "Allocations from the SNA node" ""
    copy_stanza "$cd" RGB "$2"
    set_attr "$cd" "$2" GroupName '"SNA"'
    set_attr "$cd" "$2" ActivateOnStartup yes
    set_attr "$cd" "$2" ResourceDescription "\"LU $3 through the SNA node\""
    set_attr "$cd" "$2" ConnectionType local_sna
    set_attr "$cd" "$2" RemoteLUName "\"$3\""
    set_attr "$cd" "$2" DefaultSNAModeName '"LU62"'
    set_attr "$cd" "$2" ListenerName '""'
    set_attr "$cd" "$2" RemoteTCPAddress '""'
}
