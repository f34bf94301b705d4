# Sourced: pg_export_env CONNINFO exports libpq's environment (PGHOST, PGPORT, PGUSER, PGDATABASE and, for a
# pair, PGTARGETSESSIONATTRS) from the key=value words pgcluster.sh start or start-pair prints, so that psql, pgbench and every region process find the cluster.
pg_export_env() {
    local kv
    for kv in $1; do
        case "$kv" in
        host=*) export PGHOST=${kv#host=} ;;
        port=*) export PGPORT=${kv#port=} ;;
        user=*) export PGUSER=${kv#user=} ;;
        dbname=*) export PGDATABASE=${kv#dbname=} ;;
        target_session_attrs=*) export PGTARGETSESSIONATTRS=${kv#target_session_attrs=} ;;
        esac
    done
}
