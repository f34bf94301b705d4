// liboraadmin: what an administration tool calls to prepare a region's database: connect, create, index,
// grant and drop the tables of files and queues in schema KOVA, commit and disconnect. Every statement goes
// to the SQL runtime's DDL translator (platform/sqlrt), which takes only the shapes these operations build
// and quotes every name, so no name a caller passes can change what a statement does. One connection per
// process, shared by every operation with the exported statement buffers: calls must not overlap.
//
// Two reporting styles: ConnectTo, CreateFile, CreateIndex and DeleteFile log through SupER_Log (standard
// error) and return 0 or a code below; ConnectDB, GrantAccess and the queue tables write to the caller's
// message destination (a file name, or standard error when empty) and return 0 or 1. No password is traced,
// logged or kept.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    ADMDB_NO_STORAGE = 0x33200001u,     // no storage for the statement text
    ADMDB_BAD_NAME = 0x33200002u,       // the file name cannot be expanded
    ADMDB_DROP_FAILED = 0x33200003u,    // DROP TABLE failed
    ADMDB_CREATE_FAILED = 0x33200005u,  // CREATE TABLE failed
    ADMDB_CONNECT_FAILED = 0x33200006u, // the connect failed
    ADMDB_INDEX_FAILED = 0x33200007u,   // CREATE INDEX failed
};

// One column of a file table; a list ends with a record whose name is empty (or null).
struct AdmDB_ColumnDef {
    const char *ColumnName;
    const char *ColumnType; // CHAR, RAW, LONG or LONG RAW
    int32_t Length;
};

// A queue table: its name and its tablespace (null: the default one).
struct AdmDB_QueueTable {
    const char *TableName;
    const char *TablespaceName;
};

constexpr uint32_t ADMDB_STMT_SIZE = 120; // the queue and grant statement buffers, terminator included

// The last statements of the queue-table operations and of AdmDB_GrantAccess; never written past their size.
KOVA_EXTERN_DATA char table_stmt[ADMDB_STMT_SIZE];
KOVA_EXTERN_DATA char index_stmt[ADMDB_STMT_SIZE];
KOVA_EXTERN_DATA char access_stmt[ADMDB_STMT_SIZE];
// Data of the library that its operations neither read nor write.
KOVA_EXTERN_DATA char commit_stmt[7];
KOVA_EXTERN_DATA int32_t Count;
KOVA_EXTERN_DATA char Grantee[36];

// Connects as user (at most 30 characters; null is empty) to the database ORACLE_SID names (host and port
// from the libpq environment); ORACLE_HOME must be set too. server serves only the trace. Returns 0, 1 (a
// variable not set) or ADMDB_CONNECT_FAILED.
KOVA_EXPORT uint32_t AdmDB_ConnectTo(const char *server, const char *user, const char *password);
// The same with messages to destination (user and password at most 35 characters); database names the
// database in the failure message, label serves the trace. Returns 0 or 1.
KOVA_EXPORT uint32_t AdmDB_ConnectDB(const char *label, const char *database, const char *user,
                                     const char *password, const char *destination);
// Commits the connection's work; returns 0 or 1.
KOVA_EXPORT uint32_t AdmDB_Commit(int32_t unused);
// Commits and ends the connection; returns 0 or 1.
KOVA_EXPORT uint32_t AdmDB_DisconnectDB(int32_t unused);

// Creates table KOVA.file with the columns in order. An existing table is a success (QMV102041W). server,
// user and password serve only the trace (the password not even that). Returns 0, ADMDB_NO_STORAGE or
// ADMDB_CREATE_FAILED.
KOVA_EXPORT uint32_t AdmDB_CreateFile(const char *server, const char *user, const char *password,
                                      const char *file, const AdmDB_ColumnDef *columns);
// Creates index KOVA.index on KOVA.file over columns (names separated by commas); unique 1 makes it unique.
// An existing index is a success. Returns 0 or ADMDB_INDEX_FAILED.
KOVA_EXPORT uint32_t AdmDB_CreateIndex(const char *server, const char *user, const char *password,
                                       const char *file, const char *index, const char *columns,
                                       int32_t reserved, int32_t unique);
// Drops table kova.<file> after expanding %R, %V and %H in the name (32 characters at most). Returns 0,
// ADMDB_BAD_NAME or ADMDB_DROP_FAILED.
KOVA_EXPORT uint32_t AdmDB_DeleteFile(const char *file);
// Grants grantee: with no table, reading the dictionary (first 1) or the role kova_dba with admin option
// (first other than 1); with a table, select, insert, update and delete on it, unless first is 0 and second
// 1 (nothing). Returns 0 or 1.
KOVA_EXPORT uint32_t AdmDB_GrantAccess(const char *grantee, int32_t first, int32_t second, const char *table,
                                       const char *destination);

// The queue tables of temporary storage (key tsqkey RAW(11)), transient data (itqkey RAW(12)) and local
// queuing (lkey RAW(8)), each with a LONG RAW data column and the unique index KOVA.DX<name> on the key.
// cont nonzero: a failed CREATE TABLE does not keep the index from being tried. No commit of their own.
// Return 0 when both statements succeeded, else 1.
KOVA_EXPORT uint32_t AdmDB_ConfigTSQ(const AdmDB_QueueTable *table, const char *destination, int32_t cont);
KOVA_EXPORT uint32_t AdmDB_ConfigTDQ(const AdmDB_QueueTable *table, const char *destination, int32_t cont);
KOVA_EXPORT uint32_t AdmDB_ConfigLQ(const AdmDB_QueueTable *table, const char *destination, int32_t cont);
