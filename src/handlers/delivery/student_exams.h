// The student's exam lists (their table is in student_exams.cpp) and the
// closing of a student's overdue attempts that the lists and results share.
#pragma once

namespace web {
class Context;
}

// Closes and scores the student's ongoing attempts whose own time
// (started_at plus durasi) has run out. An attempt whose scoring fails stays
// ongoing; no failure reaches the caller.
void autoFinishSiswaExpiredExams(web::Context& c, int siswaID);
