// Which exams are meant for a student: the one rule behind the student's
// exam lists and the start of an attempt. The fragments are SQL conditions
// over the exam row aliased `u` and the student row aliased `s`.
#pragma once

#include <string>

// How a student without a religion meets an "agama" exam. The available
// list and the start match it with no such exam; the current and upcoming
// lists read the missing religion as the empty text, so it matches an exam
// whose religion is the empty text.
enum class AgamaMatch { Exact, MissingAsEmpty };

// Targeting by peserta_type: "umum" the exam's groups (none = every group),
// "spesifik" a participant row in any state, "agama" the religion and the
// groups of "umum"; any other type matches nobody.
std::string targetingRule(AgamaMatch agama);
// The exam's slot is empty or equals the student's (a student without one
// is in "Sesi 1").
std::string sesiRule();
// Active, in the student's slot, and targeted at the student.
std::string visibleRule(AgamaMatch agama);
