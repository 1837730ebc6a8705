// Records of stored shapes (geom::Shape::Save) edited as a file from outside can edit them: one number of the
// kernel's B-rep changed and the record sealed again as the host seals its own (FNV-1a of its bytes after them).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

inline const std::string& Base64Digits() {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return digits;
}

inline std::string FromBase64(const std::string& in) {
    std::string out;
    int bits = 0;
    uint32_t v = 0;
    for (char c : in) {
        if (c == '=') break;
        v = (v << 6) | static_cast<uint32_t>(Base64Digits().find(c));
        if ((bits += 6) >= 8) out += static_cast<char>((v >> (bits -= 8)) & 255);
    }
    return out;
}

inline std::string Base64(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
        for (size_t k = 0; k < 4; ++k) out += i + k <= in.size() ? Base64Digits()[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The seal of a record's bytes: FNV-1a over them, kept after them.
inline uint64_t Checksum(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

// The record with the `nth` number of its B-rep equal to `from` made `to`, sealed again.
inline std::string EditedRecord(const std::string& text, double from, double to, int nth = 0) {
    std::string bytes = FromBase64(text);
    const size_t brep = 4 + 8 + 8 + 8;  // the magic, present, has a solid, the B-rep's length
    if (bytes.size() < brep + 8) {
        ADD_FAILURE() << "not a stored shape";
        return text;
    }
    bytes.resize(bytes.size() - 8);
    char pattern[8];
    std::memcpy(pattern, &from, sizeof pattern);
    size_t at = bytes.find(std::string(pattern, 8), brep);
    for (int k = 0; k < nth && at != std::string::npos; ++k) at = bytes.find(std::string(pattern, 8), at + 8);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the record holds no number " << from << " (" << nth << ")";
        return text;
    }
    std::memcpy(&bytes[at], &to, sizeof to);
    const uint64_t h = Checksum(bytes);
    bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
    return Base64(bytes);
}

}  // namespace testsupport
