/*
 * Calls each accessor of process-wide state once, in a fixed sequence, and drops the results,
 * since only the call itself matters; the calling thread runs them one after another.
 */
#include "handlers/globals.h"

#include "docx/soal_docx.h"
#include "exam/soal_cache.h"
#include "handlers/admin/privilege.h"
#include "handlers/delivery/exam_session.h"
#include "handlers/delivery/vostrel_handlers.h"
#include "handlers/maintenance/hapus_data_handlers.h"
#include "media/media_files.h"

void initHandlerGlobals() {
    sectionDefs();
    deleteOrder();
    defaultPrivilegeConfig();
    soalCache();
    blipRIdRegex();
    submitQueue();
    allowedExtensions();
    vostrelCommands();
    validVostrelEventTypes();
    validAdminCommands();
}
