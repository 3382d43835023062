#pragma once

// Writing desktop entries and icons into a temporary XDG tree (linux backend tests and
// benchmarks only: needs gdk-pixbuf).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tapdeck::testing {

// gdk-pixbuf tells formats apart, and GIO relates MIME types, through the shared MIME database
// found in $XDG_DATA_DIRS: a tree that stands for the system's data directory links the real
// one in (and nothing else of /usr/share).
inline void linkMimeDatabase(const std::filesystem::path& dataDirectory) {
  std::filesystem::create_directories(dataDirectory);
  std::filesystem::create_directory_symlink("/usr/share/mime", dataDirectory / "mime");
}

inline void writeText(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A desktop entry of type Application with the given further lines ("Key=value\n" each).
inline void writeDesktopEntry(const std::filesystem::path& path, const std::string& lines) {
  writeText(path, "[Desktop Entry]\nType=Application\n" + lines);
}

// A PNG of width × height filled with one RGBA colour (0xRRGGBBAA).
inline void writePNG(const std::filesystem::path& path, int width, int height,
                     std::uint32_t rgba = 0x3366ccff) {
  std::filesystem::create_directories(path.parent_path());
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (image == nullptr) throw std::runtime_error("cannot make an image");
  gdk_pixbuf_fill(image, rgba);
  const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  if (!saved) throw std::runtime_error("cannot write " + path.string());
}

inline void writeSVG(const std::filesystem::path& path) {
  writeText(path,
            "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
            "<circle cx='16' cy='16' r='12' fill='#c33'/></svg>\n");
}

// A 4 × 4 XPM with a transparent border.
inline void writeXPM(const std::filesystem::path& path) {
  writeText(path,
            "/* XPM */\nstatic char *icon[] = {\n\"4 4 2 1\",\n\". c None\",\n\"# c #00ff00\",\n"
            "\"....\",\n\".##.\",\n\".##.\",\n\"....\"};\n");
}

// A hicolor-like index.theme with a 48 px threshold directory, a 64 px fixed one and a
// scalable one.
inline void writeIconThemeIndex(const std::filesystem::path& themeDirectory,
                                const std::string& inherits = "") {
  writeText(themeDirectory / "index.theme",
            "[Icon Theme]\nName=Test\n" + (inherits.empty() ? "" : "Inherits=" + inherits + "\n") +
                "Directories=48x48/apps,64x64/apps,scalable/apps\n\n"
                "[48x48/apps]\nSize=48\nType=Threshold\n\n"
                "[64x64/apps]\nSize=64\nType=Fixed\n\n"
                "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
}

}  // namespace tapdeck::testing
