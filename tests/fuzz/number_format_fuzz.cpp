// Fuzzer of the number format codes: the first eight bytes are the value
// (a double, any bit pattern), the next one picks the date system, the rest
// is the code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const bool date1904 = data[8] & 1;
    const std::string code(reinterpret_cast<const char*>(data + 9), size - 9);
    xlsx::NumberFormat f(code);
    (void)f.format(value, date1904);
    (void)f.display(code, date1904);
    return 0;
}
