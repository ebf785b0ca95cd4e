// The HTTP side of the spreadsheet routes: reading an uploaded workbook with
// the imports' messages, and sending a generated one.
#pragma once

#include <optional>
#include <string_view>

#include "web/http.h"
#include "xlsx/xlsx.h"

// The rows of the first sheet of the upload in form part "file". Answers the
// request itself and returns nullopt when there is no file, the name is not
// .xlsx/.xls, the upload cannot be read, it is no workbook, the workbook has
// no sheet, the sheet cannot be read, or it holds no row after the header.
// The upload is read from memory or its spool file and never stored under
// the client's file name.
std::optional<xlsx::Rows> readUploadedSheet(web::Context& c);

// Answers 200 with the workbook as a download named fileName. A workbook that
// cannot be written ends the request with a plain-text 500 carrying the
// writer's error.
void sendWorkbook(web::Context& c, const xlsx::Workbook& wb, std::string_view fileName);
