// Attribute table of class RD (region definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/re/regre.h"

#include <cstddef>

namespace {

// Ties the stanza attributes of the region definition to the fields of a RegRE_IEntry. Keyword
// lists and numeric ranges come first, and the table's rows point to them. List attributes such as
// Groups give an element count and the offset of a companion field, here NumGroups, that holds the
// number in use. The queue file rows come from a macro that pastes the queue's name into both
// field and keyword: RecTSQ yields the field RecTSQFile and the word "RecTSQFile". Seven uses of
// five rows give 35 attributes.
const RegDC_EnumConv kStartType[] = {{"cold", 0}, {"auto", 1}, {"", 0}};
// These words contain capitals, where the other keyword lists of this source are all lower case;
// the spelling here is the stanza's vocabulary, so keep the case.
const RegDC_EnumConv kFileSystemType[] = {{"Jorv", 0}, {"Qolm", 1}, {"Oracle", 2}, {"", 0}};
// The codes are not a scale of strength: "none" has the highest, 2, and "normal" the lowest, 0.
// Compare for equality, not with less or greater.
const RegDC_EnumConv kSafetyLevel[] = {{"normal", 0}, {"guard", 1}, {"none", 2}, {"", 0}};
// The four-digit-year forms repeat the order of the two-digit ones, three codes higher: "ddmmyy"
// is 1 and "ddmmyyyy" is 4. A new form should go after 5, since renumbering would change the
// meaning of codes already stored.
const RegDC_EnumConv kDateForm[] = {{"yymmdd", 0},   {"ddmmyy", 1},   {"mmddyy", 2}, {"yyyymmdd", 3},
                                    {"ddmmyyyy", 4}, {"mmddyyyy", 5}, {"", 0}};
// One keyword is accepted, and its code 0 equals that of the closing row, so a search by code has
// to look at the keyword rows before it stops.
const RegDC_EnumConv kIntrospectLevel[] = {{"minimal", 0}, {"", 0}};
// The codes jump from 0 to 3, and no keyword exists for 1 or 2. "old_style" is the second entry
// but stores 3, so the index cannot serve as the code.
const RegDC_EnumConv kAutoinstallMode[] = {
    {"default", 0}, {"old_style", 3}, {"no_netname_check", 4}, {"", 0}};
// Used by MaxTaskCPUAction, the companion of the MaxTaskCPU limit. A zero-filled field means
// "warning", so "abend" has to be asked for.
const RegDC_EnumConv kMaxTaskCPUAction[] = {{"warning", 0}, {"abend", 1}, {"", 0}};
// The field is an unsigned short and could hold far more, so the limit of 3584 comes from this
// pair and not from the type: 4000 would fit the field yet lies outside the range.
const RegDC_NumRange kCWASizeRange = {0, 3584u};
// Leaves out only 0 from what a 16-bit unsigned field can hold.
const RegDC_NumRange kMinServerRange = {1, 65535u};
// Same limits as for MinServer, but a range knows one attribute alone; the relation between the
// minimum and the maximum is not expressed in either pair.
const RegDC_NumRange kMaxServerRange = {1, 65535u};
// A limit of 0 is out of range, so 0 cannot be used in the stanza to mean that there is no idle
// limit.
const RegDC_NumRange kServerIdleLimitRange = {1, 65535u};
// Belongs to a list attribute of 15 elements whose companion field is NumClassTableSize. The pair
// describes a single size, not the number of elements or their sum.
const RegDC_NumRange kClassTableSizeRange = {1, 65535u};
// The low end is 256 times 1024. The high end is the largest signed 32-bit value, about half of
// what an unsigned 32-bit number can hold.
const RegDC_NumRange kMaxRegionPoolRange = {262144, 2147483647u};
// The low end, 300 times 1024, is higher than the one for MaxRegionPool, so 262144 is within range
// there but too small here.
const RegDC_NumRange kMaxTaskPrivatePoolRange = {307200, 2147483647u};
// The smallest minimum of the three pools, 32 times 1024, with the same high end as the other two.
const RegDC_NumRange kMaxTSHPoolRange = {32768, 2147483647u};
// A threshold of 101 fits the unsigned short field but not this range, while 0 is within it.
const RegDC_NumRange kRegionPoolThresholdRange = {0, 100u};
// Equal to the region pool's threshold range but kept as a separate constant, so either can be
// changed without moving the other.
const RegDC_NumRange kTaskShPoolThresholdRange = {0, 100u};
// Everything an unsigned 32-bit number can hold except 0, which as a count of buckets would leave
// none to put an entry in.
const RegDC_NumRange kTaskSHNumBucketsRange = {1, 4294967295u};
// Also starts at 1 to keep out an empty set of buckets. The high end shows that the range type
// must store its upper limit in a type that can hold 4294967295.
const RegDC_NumRange kLoadDataNumBucketsRange = {1, 4294967295u};
// Spans all unsigned 32-bit values, so at that width the pair excludes nothing; a real limit on
// the size would be set here.
const RegDC_NumRange kTraceMaxSizeAuxRange = {0, 4294967295u};
// The trace buffer has its own pair, so bounding it leaves the auxiliary trace size alone.
const RegDC_NumRange kTraceMaxSizeBufferRange = {0, 4294967295u};
// The first of seven pairs with the limits 0 and 5999. They are separate objects, so a change to
// one attribute's limit does not spread to the others.
const RegDC_NumRange kIntrospectIntervalRange = {0, 5999u};
// The CATSDelayMinutes row names ISCDelayMinutes in its next-to-last column, as a plain string.
// Renaming this attribute means changing that string too; the compiler will not notice a mismatch.
const RegDC_NumRange kISCDelayMinutesRange = {0, 5999u};
// Applies to the row that refers to ISCDelayMinutes. The two pairs are equal now, and a value
// taken from one attribute for the other stays in range only while they remain so.
const RegDC_NumRange kCATSDelayMinutesRange = {0, 5999u};
// The CUBSDelayMinutes row has no reference to another attribute, unlike the CATSDelayMinutes row
// before it.
const RegDC_NumRange kCUBSDelayMinutesRange = {0, 5999u};
// The same bare numbers serve an attribute named in hours and others named in minutes. The pair
// carries no unit, so 5999 applies to the number as written, without conversion.
const RegDC_NumRange kCARPDelayHoursRange = {0, 5999u};
// Bounds ProtectPurgeDelayPeriod only; PurgeDelayPeriod has its own row and pair.
const RegDC_NumRange kProtectPurgeDelayPeriodRange = {0, 5999u};
// A period of 6000 fits the unsigned short field but falls outside the pair.
const RegDC_NumRange kPurgeDelayPeriodRange = {0, 5999u};
// The one range here with a low end of 50: 49 is too small, and so is 0, which the other interval
// ranges of this source include.
const RegDC_NumRange kCheckpointIntervalRange = {50, 4294967295u};
// The row's type is unsigned long, so the limit of 255 comes from this pair alone; 256 would fit
// the field but is out of range.
const RegDC_NumRange kTSQAgeLimitRange = {0, 255u};
// No narrowing below the unsigned 32-bit limits; 0 is in range, and this pair gives it no special
// meaning.
const RegDC_NumRange kMaxConsoleSizeRange = {0, 4294967295u};
// The limit's value is bounded here, while what happens on reaching it is chosen separately
// through kMaxTaskCPUAction.
const RegDC_NumRange kMaxTaskCPURange = {0, 4294967295u};
// Includes 0, in contrast to the checkpoint interval, which is also an unsigned long but begins at
// 50.
const RegDC_NumRange kPostScanIntervalRange = {0, 4294967295u};
// Serves the region table's one row of signed long type. The low end 0 keeps out negative values,
// and the high end is the largest signed 32-bit value; 4294967295, used by the unsigned rows,
// would not fit a signed 32-bit field.
const RegDC_NumRange kXPRecvTimeoutRange = {0, 2147483647u};
// For an unsigned long row, so the high end may go past the signed limit used for XPRecvTimeout.
const RegDC_NumRange kTDPurgeIntervalRange = {0, 4294967295u};
// Covers the whole of a 16-bit unsigned field, 0 included, where the server count ranges start at
// 1.
const RegDC_NumRange kServerMemCheckIntervalRange = {0, 65535u};
// The interval and the limit of the server memory check are bounded apart, so each can be narrowed
// alone.
const RegDC_NumRange kServerMemCheckLimitRange = {0, 65535u};
// Shared by two rows, SignOnFailureLimit and SignOnLockSeconds, so a change moves the limits of
// both the count and the time. Give them separate pairs before narrowing just one.
const RegDC_NumRange kSignOnGuardRange = {0, 65535u};

} // namespace

// The five attributes of one of the region's queue files: its file, index and volume names, the pages made
// before its first record and its record count at most.
// clang-format off
#define REGDC_QUEUE_FILE_ROWS(Queue)                                                                              \
    {uint32_t(offsetof(RegRE_IEntry, Queue##File)), #Queue "File", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33, nullptr, 0, \
     1, 1, 15, "", 0},                                                                                            \
    {uint32_t(offsetof(RegRE_IEntry, Queue##Index)), #Queue "Index", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33, nullptr,  \
     0, 1, 1, 15, "", 0},                                                                                         \
    {uint32_t(offsetof(RegRE_IEntry, Queue##Vol)), #Queue "Vol", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33, nullptr, 0, 1, \
     1, 15, "", 0},                                                                                               \
    {uint32_t(offsetof(RegRE_IEntry, Queue##PrePages)), #Queue "PrePages", REGDC_ATTRIB_ULONG, 1, 0, 0, nullptr,  \
     0, 1, 0, 15, "", 0},                                                                                         \
    {uint32_t(offsetof(RegRE_IEntry, Queue##MaxRecs)), #Queue "MaxRecs", REGDC_ATTRIB_ULONG, 1, 0, 0, nullptr, 0, \
     1, 0, 15, "", 0}
// clang-format on

ConvTab RegDC_ConvTabRD[] = {
    {uint32_t(offsetof(RegRE_IEntry, ResourceDescription)), "ResourceDescription", REGDC_ATTRIB_NONASCIICHAR,
     1, 0, 31, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, AmendCounter)), "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, Modifiable)), "Modifiable", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, StartType)), "StartType", REGDC_ATTRIB_ENUM, 1, 0, 0, kStartType, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, Groups)), "Groups", REGDC_ATTRIB_ASCIICHAR, 10,
     uint32_t(offsetof(RegRE_IEntry, NumGroups)), 9, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, StartupProgList)), "StartupProgList", REGDC_ATTRIB_ASCIICHAR, 10,
     uint32_t(offsetof(RegRE_IEntry, NumStartupProgList)), 9, nullptr, 0, 1, 1, 2, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ShutdownProgList1)), "ShutdownProgList1", REGDC_ATTRIB_ASCIICHAR, 10,
     uint32_t(offsetof(RegRE_IEntry, NumShutdownProgList1)), 9, nullptr, 0, 1, 1, 2, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ShutdownProgList2)), "ShutdownProgList2", REGDC_ATTRIB_ASCIICHAR, 10,
     uint32_t(offsetof(RegRE_IEntry, NumShutdownProgList2)), 9, nullptr, 0, 1, 1, 2, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, DefaultUserId)), "DefaultUserId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, FileSystemType)), "FileSystemType", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kFileSystemType, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, RDBMSInstance)), "RDBMSInstance", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, FileRSLCheck)), "FileRSLCheck", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumInternalExternal, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TransientDataRSLCheck)), "TransientDataRSLCheck", REGDC_ATTRIB_ENUM, 1,
     0, 0, RegDC_EnumInternalExternal, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TemporaryStorageRSLCheck)), "TemporaryStorageRSLCheck",
     REGDC_ATTRIB_ENUM, 1, 0, 0, RegDC_EnumInternalExternal, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, JournalRSLCheck)), "JournalRSLCheck", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumInternalExternal, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ProgramRSLCheck)), "ProgramRSLCheck", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumInternalExternal, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TransactionRSLCheck)), "TransactionRSLCheck", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumInternalExternal, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ESMLoad)), "ESMLoad", REGDC_ATTRIB_ENUM, 1, 0, 0, RegDC_EnumNoYes, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ESMModule)), "ESMModule", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ReleaseNum)), "ReleaseNum", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, LocalSysId)), "LocalSysId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0,
     1, 1, 0, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, LocalNetworkName)), "LocalNetworkName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, CWASize)), "CWASize", REGDC_ATTRIB_USHORT, 1, 0, 0, &kCWASizeRange, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MinServer)), "MinServer", REGDC_ATTRIB_USHORT, 1, 0, 0, &kMinServerRange,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MaxServer)), "MaxServer", REGDC_ATTRIB_USHORT, 1, 0, 0, &kMaxServerRange,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ClassMaxTasks)), "ClassMaxTasks", REGDC_ATTRIB_USHORT, 10,
     uint32_t(offsetof(RegRE_IEntry, NumClassMaxTasks)), 0, nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ClassMaxTaskLim)), "ClassMaxTaskLim", REGDC_ATTRIB_USHORT, 10,
     uint32_t(offsetof(RegRE_IEntry, NumClassMaxTaskLim)), 0, nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ServerIdleLimit)), "ServerIdleLimit", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kServerIdleLimitRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, SafetyLevel)), "SafetyLevel", REGDC_ATTRIB_ENUM, 1, 0, 0, kSafetyLevel,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, RPCListenerThreads)), "RPCListenerThreads", REGDC_ATTRIB_USHORT, 1, 0, 0,
     nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TSListeningThreads)), "TSListeningThreads", REGDC_ATTRIB_USHORT, 1, 0, 0,
     nullptr, 0, 0, 0, 15, "RPCListenerThreads", 0},
    {uint32_t(offsetof(RegRE_IEntry, DateForm)), "DateForm", REGDC_ATTRIB_ENUM, 1, 0, 0, kDateForm, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ClassTableSize)), "ClassTableSize", REGDC_ATTRIB_USHORT, 15,
     uint32_t(offsetof(RegRE_IEntry, NumClassTableSize)), 0, &kClassTableSizeRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MaxRegionPool)), "MaxRegionPool", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kMaxRegionPoolRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MaxTaskPrivatePool)), "MaxTaskPrivatePool", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kMaxTaskPrivatePoolRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MaxTSHPool)), "MaxTSHPool", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kMaxTSHPoolRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, RegionPoolThreshold)), "RegionPoolThreshold", REGDC_ATTRIB_USHORT, 1, 0,
     0, &kRegionPoolThresholdRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TaskShPoolThreshold)), "TaskShPoolThreshold", REGDC_ATTRIB_USHORT, 1, 0,
     0, &kTaskShPoolThresholdRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TaskSHNumBuckets)), "TaskSHNumBuckets", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kTaskSHNumBucketsRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, LoadDataNumBuckets)), "LoadDataNumBuckets", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kLoadDataNumBucketsRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, SysDump)), "SysDump", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, PCDump)), "PCDump", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ABDump)), "ABDump", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, DumpName)), "DumpName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, CoreDumpName)), "CoreDumpName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceDirectorySystem)), "TraceDirectorySystem", REGDC_ATTRIB_ASCIICHAR,
     1, 0, 256, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceDirectoryUser)), "TraceDirectoryUser", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     256, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceFlagAux)), "TraceFlagAux", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumOffOn, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceFlagBuffer)), "TraceFlagBuffer", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumOffOn, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceFlagExec)), "TraceFlagExec", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumOffOn, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceFlagExternal)), "TraceFlagExternal", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumOffOn, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceFlagMaster)), "TraceFlagMaster", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumOffOn, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceFlagSystem)), "TraceFlagSystem", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumOffOn, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceFlagUser)), "TraceFlagUser", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumOffOn, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceMaxSizeAux)), "TraceMaxSizeAux", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kTraceMaxSizeAuxRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceMaxSizeBuffer)), "TraceMaxSizeBuffer", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kTraceMaxSizeBufferRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TraceSystemSpec)), "TraceSystemSpec", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IntrospectInterval)), "IntrospectInterval", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kIntrospectIntervalRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IntrospectLevel)), "IntrospectLevel", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kIntrospectLevel, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ISCDelayMinutes)), "ISCDelayMinutes", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kISCDelayMinutesRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, CATSDelayMinutes)), "CATSDelayMinutes", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kCATSDelayMinutesRange, 0, 0, 0, 15, "ISCDelayMinutes", 0},
    {uint32_t(offsetof(RegRE_IEntry, CUBSDelayMinutes)), "CUBSDelayMinutes", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kCUBSDelayMinutesRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, CARPDelayHours)), "CARPDelayHours", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kCARPDelayHoursRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ProtectPurgeDelayPeriod)), "ProtectPurgeDelayPeriod",
     REGDC_ATTRIB_USHORT, 1, 0, 0, &kProtectPurgeDelayPeriodRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, PurgeDelayPeriod)), "PurgeDelayPeriod", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kPurgeDelayPeriodRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, StatsRecord)), "StatsRecord", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, StatFile)), "StatFile", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, SufficesSupported)), "SufficesSupported", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, CheckpointInterval)), "CheckpointInterval", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kCheckpointIntervalRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, DefaultFileServer)), "DefaultFileServer", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     33, nullptr, 0, 1, 1, 15, "", 0},
    REGDC_QUEUE_FILE_ROWS(RecTSQ),
    REGDC_QUEUE_FILE_ROWS(NonRecTSQ),
    REGDC_QUEUE_FILE_ROWS(LogicalTDQ),
    REGDC_QUEUE_FILE_ROWS(PhysicalTDQ),
    REGDC_QUEUE_FILE_ROWS(NonRecTDQ),
    REGDC_QUEUE_FILE_ROWS(LocalQProtect),
    REGDC_QUEUE_FILE_ROWS(LocalQ),
    {uint32_t(offsetof(RegRE_IEntry, TSQAgeLimit)), "TSQAgeLimit", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kTSQAgeLimitRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ProgramCacheSize)), "ProgramCacheSize", REGDC_ATTRIB_USHORT, 1, 0, 0,
     nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, LocalLUName)), "LocalLUName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr,
     0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, RegionPoolBase)), "RegionPoolBase", REGDC_ATTRIB_ULONG, 1, 0, 0, nullptr,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TaskSharedPoolBase)), "TaskSharedPoolBase", REGDC_ATTRIB_ULONG, 1, 0, 0,
     nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ServerSideTran)), "ServerSideTran", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, AllowDebugging)), "AllowDebugging", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, HTMLBrowser)), "HTMLBrowser", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr,
     0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, AutoinstallMode)), "AutoinstallMode", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kAutoinstallMode, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MaxConsoleSize)), "MaxConsoleSize", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kMaxConsoleSizeRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MaxTaskCPU)), "MaxTaskCPU", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kMaxTaskCPURange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, MaxTaskCPUAction)), "MaxTaskCPUAction", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kMaxTaskCPUAction, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TransDumpTrace)), "TransDumpTrace", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumYesNo, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, PostScanInterval)), "PostScanInterval", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kPostScanIntervalRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IIOPObjrefsVersion)), "IIOPObjrefsVersion", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     256, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IIOPRequestTimeout)), "IIOPRequestTimeout", REGDC_ATTRIB_ULONG, 1, 0, 0,
     nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IIOPGroupUUID)), "IIOPGroupUUID", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IIOPGroupHost)), "IIOPGroupHost", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IIOPGroupPort)), "IIOPGroupPort", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, IIOPGroupSSLPort)), "IIOPGroupSSLPort", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     256, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, XPRecvTimeout)), "XPRecvTimeout", REGDC_ATTRIB_LONG, 1, 0, 0,
     &kXPRecvTimeoutRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TDPurgeInterval)), "TDPurgeInterval", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kTDPurgeIntervalRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, EAMLoad)), "EAMLoad", REGDC_ATTRIB_ENUM, 1, 0, 0, RegDC_EnumNoYes, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, EAMModule)), "EAMModule", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ServerMemCheckInterval)), "ServerMemCheckInterval", REGDC_ATTRIB_USHORT,
     1, 0, 0, &kServerMemCheckIntervalRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, ServerMemCheckLimit)), "ServerMemCheckLimit", REGDC_ATTRIB_USHORT, 1, 0,
     0, &kServerMemCheckLimitRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, RPCAllowAnonymous)), "RPCAllowAnonymous", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 0, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, TerminalAllowAnonymous)), "TerminalAllowAnonymous", REGDC_ATTRIB_ENUM, 1,
     0, 0, RegDC_EnumNoYes, 0, 0, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, SignOnFailureLimit)), "SignOnFailureLimit", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kSignOnGuardRange, 0, 0, 0, 15, "", 0},
    {uint32_t(offsetof(RegRE_IEntry, SignOnLockSeconds)), "SignOnLockSeconds", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kSignOnGuardRange, 0, 0, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
