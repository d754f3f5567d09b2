// The bundled military ZIP data set (ZOVHELP.ZIPMIL of the data library the
// tests load), read plainly line by line: what the tests compare the module's
// fallback answers with.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "refhost/refhost.h"

namespace zovtest {

// One observation, its fields as the file writes them.
struct BundledMilitaryZip {
    int32_t zip;
    double state;
    std::string name;
    std::string code;
};

inline std::vector<BundledMilitaryZip> read_bundled_military_zips() {
    std::ifstream file(refhost::default_library_root() + "/ZOVHELP/ZIPMIL.csv");
    std::vector<BundledMilitaryZip> zips;
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::stringstream fields(line);
        std::string zip, state, name, code;
        std::getline(fields, zip, ',');
        std::getline(fields, state, ',');
        std::getline(fields, name, ',');
        std::getline(fields, code, ',');
        zips.push_back({std::stoi(zip), std::stod(state), name, code});
    }
    return zips;
}

}  // namespace zovtest
