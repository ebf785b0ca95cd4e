/*
 * Builds the SQL conditions on exam visibility from constant text: visibleRule joins the active
 * flag, sesiRule and targetingRule, all bracketed so that a caller can append further AND
 * conditions.
 */
#include "handlers/delivery/visibility.h"

namespace {

constexpr const char* kGroupCondition =
    "(NOT EXISTS (SELECT 1 FROM ujian_group ug WHERE ug.ujian_id = u.id) "
    "OR EXISTS (SELECT 1 FROM ujian_group ug WHERE ug.ujian_id = u.id AND ug.group_id = s.group_id))";

}  // namespace

std::string targetingRule(AgamaMatch agama) {
    // Under Exact a NULL s.agama makes the comparison NULL, which a WHERE clause treats as no
    // match.
    const std::string agamaEquals =
        agama == AgamaMatch::Exact ? "u.agama = s.agama" : "u.agama = COALESCE(s.agama, '')";
    return std::string("((u.peserta_type = 'umum' AND ") + kGroupCondition +
           ") OR (u.peserta_type = 'spesifik' AND EXISTS (SELECT 1 FROM peserta_ujian pv "
           "WHERE pv.ujian_id = u.id AND pv.siswa_id = s.id)) OR (u.peserta_type = 'agama' AND " +
           agamaEquals + " AND " + kGroupCondition + "))";
}

std::string sesiRule() {
    return "(COALESCE(u.sesi, '') = '' OR u.sesi = COALESCE(NULLIF(s.sesi, ''), 'Sesi 1'))";
}

std::string visibleRule(AgamaMatch agama) {
    return "(u.is_active = true AND " + sesiRule() + " AND " + targetingRule(agama) + ")";
}
