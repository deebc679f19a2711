// Theme texts and skin bytes made by the tests: a builder for theme files, PNG headers of any size, real PNG
// images written with zlib (for pages that draw them), base64, and a private data folder per test process.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace theme_fixtures {

inline std::string Base64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                           uint8_t(bytes[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (bytes.size() - i == 1) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

inline void Put32(std::string& s, uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(char((v >> sh) & 0xFF));
}

// The 24 bytes the validator reads: signature, IHDR length and type, width, height.
inline std::string PngHeader(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    Put32(s, 13);
    s += "IHDR";
    Put32(s, w);
    Put32(s, h);
    return s;
}

inline std::string Chunk(const std::string& type, const std::string& data) {
    std::string c;
    Put32(c, uint32_t(data.size()));
    std::string body = type + data;
    c += body;
    Put32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return c;
}

// A real RGBA image: pixel(x, y) gives 0xRRGGBBAA.
template <class F>
std::string Png(uint32_t w, uint32_t h, F pixel) {
    std::string raw;
    raw.reserve(size_t(h) * (w * 4 + 1));
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back('\0');
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = pixel(x, y);
            raw += {char(p >> 24), char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF)};
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 6);
    z.resize(size);
    std::string ihdr;
    Put32(ihdr, w);
    Put32(ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", z) + Chunk("IEND", "");
}

inline std::string Json(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

// A theme text; every member can be replaced (value written as raw JSON) or dropped (value "-").
struct ThemeText {
    std::vector<std::pair<std::string, std::string>> members{
        {"name", "\"Ocean\""},      {"bgMain", "\"#102030\""},  {"bgPanel", "\"#203040\""},
        {"bgHeader", "\"#304050\""}, {"accent", "\"#40a0ff\""},   {"accentHover", "\"#60b0ff\""},
        {"text", "\"#f0f0f0\""},     {"font", Json("'Segoe UI', Tahoma, Geneva, Verdana, sans-serif")}};
    ThemeText& Set(const std::string& key, const std::string& raw) {
        for (auto& m : members)
            if (m.first == key) return m.second = raw, *this;
        members.emplace_back(key, raw);
        return *this;
    }
    // A format-2, template-1 skin of the given pieces (raw JSON values) and font (raw JSON or empty).
    ThemeText& Skin(const std::vector<std::pair<std::string, std::string>>& pieces, const std::string& font = "") {
        std::string p = "{";
        for (size_t i = 0; i < pieces.size(); ++i) p += (i ? "," : "") + Json(pieces[i].first) + ":" + pieces[i].second;
        p += "}";
        Set("format", "2");
        return Set("skin", "{\"template\":1,\"pieces\":" + p + (font.empty() ? "" : ",\"font\":" + font) + "}");
    }
    std::string Text() const {
        std::string t = "{";
        bool first = true;
        for (const auto& [k, v] : members) {
            if (v == "-") continue;
            t += (first ? "" : ",") + Json(k) + ":" + v;
            first = false;
        }
        return t + "}";
    }
};

// A piece value: the base64 of a header of that size.
inline std::string PieceOf(uint32_t w, uint32_t h) { return Json(Base64(PngHeader(w, h))); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A TrueType-looking font of n bytes (only the first four bytes and the size are checked).
inline std::string FakeFont(size_t n) {
    std::string f(n, 'x');
    f.replace(0, 4, std::string("\0\1\0\0", 4));
    return f;
}

}  // namespace theme_fixtures
