#include "handlers/globals.h"

#include "exam/soal_cache.h"
#include "handlers/delivery/exam_session.h"
#include "handlers/maintenance/hapus_data_handlers.h"
#include "media/media_files.h"
#include "handlers/admin/privilege.h"
#include "handlers/authoring/soal_upload.h"
#include "handlers/delivery/vostrel_handlers.h"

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
