// The built-in transaction table: each row's function is a fixed token that the transaction's owner binds
// to its function, so the copy every process keeps in region memory resolves alike in every process.
#include "tas/ta/tasta.h"

const TasTA_BuiltinTran TasTA_BuiltinTranTable[TASTA_BUILTIN_ROWS] = {
    {TASTA_BUILTIN_TOKEN(1), "CRTE"},  {TASTA_BUILTIN_TOKEN(2), "CRSR"},  {TASTA_BUILTIN_TOKEN(3), "CARP"},
    {TASTA_BUILTIN_TOKEN(4), "CATS"},  {TASTA_BUILTIN_TOKEN(5), "CFTS"},  {TASTA_BUILTIN_TOKEN(6), "CLAM"},
    {TASTA_BUILTIN_TOKEN(7), "CRAB"},  {TASTA_BUILTIN_TOKEN(8), "CAUT"},  {TASTA_BUILTIN_TOKEN(9), "CURD"},
    {TASTA_BUILTIN_TOKEN(10), "CAIN"}, {TASTA_BUILTIN_TOKEN(11), "CROW"}, {TASTA_BUILTIN_TOKEN(12), "CUBS"},
    {TASTA_BUILTIN_TOKEN(13), "CEDF"}, {TASTA_BUILTIN_TOKEN(14), "CAGE"}, {TASTA_BUILTIN_TOKEN(15), "CHAT"},
    {TASTA_BUILTIN_TOKEN(16), "CCIN"}, {TASTA_BUILTIN_TOKEN(17), "CTIN"}, {TASTA_BUILTIN_TOKEN(18), "CGWY"},
    {TASTA_BUILTIN_TOKEN(19), "CICE"}, {TASTA_BUILTIN_TOKEN(20), "CTDP"}, {0, ""},
};
