// Base path (directory of the executable) and the paths derived from it.
#pragma once

#include <initializer_list>
#include <string>

namespace config {

// Fixed once at start-up; the working directory when the executable's own
// path cannot be found.
const std::string& BasePath();
void initBasePath();
// The running executable's path as found at start-up ("" when unknown). Read
// then, because replacing the file later makes the process's own link name
// the removed file.
const std::string& ExecutablePath();

std::string EnvPath();
std::string StoragePath(std::initializer_list<std::string> parts = {});
std::string UploadsPath(std::initializer_list<std::string> parts = {});

}  // namespace config
