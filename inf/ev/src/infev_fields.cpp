// Monitoring's group keywords, the string fields' entry size and the fields the platform cannot supply (the
// field mapping table and its index are constants of infev_fields.h).
#include "inf/ev/infev_fields.h"

#include "sup/er/super.h"

KOVA_EXTERN_DATA const InfEV_GroupKeyword InfEV_GroupKeywords[INFEV_GROUP_KEYWORDS] = {
    {1u << 24, "KOVACOMS"},  {3u << 24, "KOVADEST"},  {4u << 24, "KOVAFILE"},  {5u << 24, "KOVAJOUR"},
    {6u << 24, "KOVAMAPP"},  {7u << 24, "KOVAPROG"},  {8u << 24, "KOVASTOR"},  {9u << 24, "KOVASYNC"},
    {10u << 24, "KOVATASK"}, {11u << 24, "KOVATEMP"}, {12u << 24, "KOVATERM"}, {13u << 24, "KOVAUSER"},
    {2u << 24, "KOVAKOVA"},
};

KOVA_EXPORT uint32_t InfEV_StringFieldLength(uint32_t id) {
    const uint32_t length = InfEV_StringLength(id);
    if (length == 0)
        SUPER_HALT_REGION_U5701("length != 0", INFEV_COMPONENT, 1,
                                "InfEV_StringFieldLength: Field %ld not in String Mapping Table", long(id));
    return length + 12;
}

KOVA_EXTERN_DATA const uint32_t SupOS_NotSupportableFields[1] = {0};
