// Reading what a test's code under test wrote: one file whole, or every file of a folder (a log folder with
// its day files) one after the other; and the JSON documents of the test fixtures.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace testsupport {

// The bytes of the file, "" when it cannot be read.
inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file below the folder, in the order of their paths, read whole and joined; "" when the folder
// does not exist.
inline std::string ReadFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return "";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const std::filesystem::path& file : files) all += ReadText(file);
    return all;
}

// Writes text to path whole (binary, replacing what was there); answers the path.
inline std::string WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The JSON document at the path under tests/fixtures; a test failure when the file cannot be opened (parsing
// what is not JSON throws).
inline nlohmann::json ReadJsonFixture(const std::string& relative) {
    const std::string path = std::string(QUORVANE_FIXTURES) + "/" + relative;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return nlohmann::json::parse(in);
}

}  // namespace testsupport
