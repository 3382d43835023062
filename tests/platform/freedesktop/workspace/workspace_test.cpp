// The linux workspace against a temporary XDG tree of desktop entries, icon themes and
// default applications. GIO reads the XDG directories at its first use and keeps them for
// the life of the process, so the tree is written and the environment pointed at it once,
// before any test runs (a global environment); every test reads the same tree.

#include "platform/freedesktop/workspace.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/freedesktop/input_help.hpp"
#include "services/app_catalogue.hpp"
#include "support/desktop_tree.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Empty until SetUp() assigns it, so the path helpers below give usable paths only from then on:
// call them from write() and from test bodies, not from the initialiser of a global.
fs::path treeRoot;  // set by the environment below

// XDG_DATA_HOME points here and XDG_DATA_DIRS at systemData(), which makes this the user's half of
// the tree: an entry or icon theme here takes precedence over the system's.
fs::path dataHome() { return treeRoot / "data"; }
fs::path systemData() { return treeRoot / "system"; }
// A desktop ID is the entry's file name without its suffix: "org.example.Files" gives
// system/applications/org.example.Files.desktop.
fs::path entryPath(const std::string& id) {
  return systemData() / "applications" / (id + ".desktop");
}
fs::path userEntryPath(const std::string& id) {
  return dataHome() / "applications" / (id + ".desktop");
}
// Created by the Exec line of org.example.Marker, so its presence proves that a launch really ran
// a program.
fs::path marker() { return treeRoot / "launched-marker"; }
fs::path openedDocument() { return treeRoot / "opened-document"; }

class DesktopTree : public ::testing::Environment {
 public:
  // The root comes first because the helpers used in the lines after it derive their paths from
  // it. Nothing here may call GIO before the variables are set, or it would keep the directories
  // of the real desktop.
  void SetUp() override {
    treeRoot = directory_.path();
    ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", systemData().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (treeRoot / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (treeRoot / "config-system").c_str(), 1);
    ::setenv("HOME", (treeRoot / "home").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // No session bus, no X server, no GVfs: a launch must not reach anything outside.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (treeRoot / "no-bus").string()).c_str(),
             1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GIO_USE_VFS", "local", 1);
    write();
  }

 private:
  static void write() {
    // XDG_DATA_DIRS no longer names the machine's own directories, so the tree needs the MIME
    // database within it for a file's type to be found, as for the Markdown file opened further
    // down.
    linkMimeDatabase(systemData());
    const fs::path hicolor = systemData() / "icons" / "hicolor";
    writeIconThemeIndex(hicolor);
    writePNG(hicolor / "48x48/apps/files-icon.png", 48, 48);
    writeSVG(hicolor / "scalable/apps/browser-icon.svg");
    // The eight signature bytes are those of a real PNG, so the file is recognised as one and
    // fails in the decoding.
    writeText(hicolor / "48x48/apps/corrupt-icon.png", "\x89PNG\r\n\x1a\n not really a PNG");
    // The file itself is small; it is the dimensions that have to rule it out.
    writePNG(hicolor / "48x48/apps/wide-icon.png", 4097, 1);  // more pixels than allowed
    // The user's theme inherits hicolor and has its own icon for the player, twice as wide
    // as high.
    const fs::path theme = dataHome() / "icons" / "Tapdeck-Test";
    // Inheriting hicolor lets icons that this theme lacks, such as files-icon, still be found
    // while it is the current theme.
    writeIconThemeIndex(theme, "hicolor");
    writePNG(theme / "64x64/apps/player-icon.png", 64, 32);
    writeText(treeRoot / "config" / "gtk-3.0" / "settings.ini",
              "[Settings]\ngtk-icon-theme-name=Tapdeck-Test\n");
    writeXPM(systemData() / "pixmaps" / "viewer-icon.xpm");
    // Outside every icon theme and pixmaps directory, so an entry reaches it by absolute path. It
    // also stands in the icon test as a file that is not an entry.
    writePNG(treeRoot / "elsewhere" / "editor.png", 20, 20);
    writeText(treeRoot / "elsewhere" / "huge.png", std::string(5 * 1024 * 1024, 'x'));

    // The Self entry runs this very test program, so that a window which carries nothing but the
    // PID of the test can be matched through its executable.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The id becomes the file name; the lines hold the keys alone, without a group header.
    struct Entry {
      std::string id;
      std::string lines;
    };
    // The IDs are chosen for their sort order. ACalculatorNotInstalled precedes Calculator,
    // AANetworkTool precedes Settings, and the malformed terminals precede Terminal, so a lookup
    // that takes the first match without checking it gives the wrong answer. Renaming an entry can
    // make a test pass for no reason.
    const Entry entries[] = {
        {"org.example.Files",
         "Name=Files\nExec=true "
         "%U\nIcon=files-icon\nMimeType=inode/directory;\nCategories=System;\n"},
        {"org.example.Browser",
         "Name=Browser\nExec=true %u\nIcon=browser-icon\nStartupWMClass=BrowserWindow\n"
         "MimeType=x-scheme-handler/https;\nCategories=Network;WebBrowser;\n"},
        {"org.example.ZedBrowser",
         "Name=Zed Browser\nExec=true %u\nMimeType=x-scheme-handler/https;\n"
         "Categories=Network;WebBrowser;\n"},
        {"org.example.MailHelper",
         "Name=Mail helper\nExec=true\nNoDisplay=true\nMimeType=x-scheme-handler/mailto;\n"},
        {"org.example.Mail", "Name=Mail\nExec=true\nCategories=Office;Email;\n"},
        {"org.example.Hidden",
         "Name=Hidden\nExec=true\nHidden=true\nCategories=InstantMessaging;\n"},
        {"org.example.KdeOnly",
         "Name=KDE only\nExec=true\nOnlyShowIn=KDE;\nCategories=VideoConference;\n"},
        {"org.example.Player",
         "Name=Player\nExec=true\nIcon=player-icon\nMimeType=audio/mpeg;video/mp4;\n"
         "Categories=AudioVideo;\n"},
        {"org.example.Viewer",
         "Name=Viewer\nExec=true\nIcon=viewer-icon\nMimeType=image/jpeg;\nCategories=Graphics;\n"},
        {"org.example.Editor",
         "Name=Editor\nExec=true\nIcon=" + (treeRoot / "elsewhere" / "editor.png").string() +
             "\nCategories=Utility;TextEditor;\n"},
        {"org.example.ACalculatorNotInstalled",
         "Name=Missing calculator\nExec=true\nTryExec=tapdeck-no-such-program\n"
         "Categories=Utility;Calculator;\n"},
        {"org.example.Calculator",
         "Name=Calculator\nExec=true\nIcon=corrupt-icon\nCategories=Utility;Calculator;\n"},
        {"org.example.AANetworkTool", "Name=Network tool\nExec=true\nCategories=Settings;\n"},
        {"org.example.Settings",
         "Name=Settings\nExec=true\nIcon=wide-icon\nCategories=Settings;DesktopSettings;\n"},
        // Malformed entries that would otherwise be the terminal (they sort first).
        {"org.example.BadEncoding",
         "Name=Bad \xff\xfe name\nExec=true\nCategories=TerminalEmulator;\n"},
        {"org.example.NoExec", "Name=No program\nCategories=TerminalEmulator;\n"},
        {"org.example.NoName", "Exec=true\nCategories=TerminalEmulator;\n"},
        {"org.example.Quotes",
         "Name=Quotes\nExec=true \"unbalanced\nCategories=TerminalEmulator;\n"},
        {"org.example.Terminal",
         "Name=Terminal\nExec=true\nIcon=" + (treeRoot / "elsewhere" / "huge.png").string() +
             "\nCategories=System;TerminalEmulator;\n"},
        {"org.example.Marker",
         "Name=Marker\nExec=touch " + marker().string() + "\nStartupNotify=true\n"},
        {"org.example.Self", "Name=Self test\nExec=" + self.string() + "\n"},
        {"org.example.Pixmap", "Name=Pixmap\nExec=true\nIcon=viewer-icon\n"},
        // The desktop's reader of Markdown files keeps a copy of what it was given.
        {"org.example.Reader", "Name=Reader\nExec=cp %f " + openedDocument().string() +
                                   "\nNoDisplay=true\nMimeType=text/markdown;\n"},
    };
    for (const auto& entry : entries) writeDesktopEntry(entryPath(entry.id), entry.lines);
    // The user's own copy of an entry wins over the system's.
    writeDesktopEntry(userEntryPath("org.example.Pixmap"),
                      "Name=My pixmap\nExec=true\nIcon=viewer-icon\n");
    // What the packaging system's update-desktop-database keeps beside the system's entries.
    writeText(systemData() / "applications" / "mimeinfo.cache",
              "[MIME Cache]\n"
              "inode/directory=org.example.Files.desktop;\n"
              "x-scheme-handler/https=org.example.Browser.desktop;org.example.ZedBrowser.desktop;\n"
              "x-scheme-handler/mailto=org.example.MailHelper.desktop;\n"
              "audio/mpeg=org.example.Player.desktop;\n"
              "video/mp4=org.example.Player.desktop;\n"
              "image/jpeg=org.example.Viewer.desktop;\n"
              "text/markdown=org.example.Reader.desktop;\n");
    // These defaults are set against the cache above: https names ZedBrowser though the cache
    // lists Browser first, and mailto names an entry with NoDisplay, which forces the fall back to
    // a category. Folders, audio and video have no default here and depend on the cache.
    writeText(treeRoot / "config" / "mimeapps.list",
              "[Default Applications]\n"
              "x-scheme-handler/https=org.example.ZedBrowser.desktop\n"
              "x-scheme-handler/mailto=org.example.MailHelper.desktop\n"
              "image/jpeg=org.example.Viewer.desktop\n"
              "text/markdown=org.example.Reader.desktop\n");
  }

  // Held by the environment, which GoogleTest keeps until after the last test, so the tree
  // outlasts every workspace that reads it.
  TemporaryDirectory directory_{"tapdeck-workspace"};
};

// Initialising this global registers the environment before RUN_ALL_TESTS starts, so no main() of
// its own is needed. GoogleTest takes ownership of the pointer; it must not be deleted here.
const auto* const tree = ::testing::AddGlobalTestEnvironment(new DesktopTree);

// A window manager's list that the test sets, and fires changes of.
class ListedWindows final : public WindowList {
 public:
  // Returns a copy made under the lock, so the caller can go through it while the test sets
  // another list.
  std::vector<WindowRecord> windows() const override {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  // Holds one observer: a second call replaces the first. The queue is kept by address and the
  // subscription captures this object, so the queue must outlive the observation and the list must
  // outlive the subscription.
  Subscription observe(SerialQueue& queue, std::function<void()> onChange) override {
    std::lock_guard lock(mutex_);
    queue_ = &queue;
    onChange_ = std::move(onChange);
    return Subscription([this] {
      std::lock_guard lock(mutex_);
      onChange_ = nullptr;
    });
  }
  bool activate(std::uint64_t) override { return false; }
  // With no observer yet, this just stores the list, which is how tests give the windows a
  // workspace starts with. With one, the change is posted, and is seen once the observer's queue
  // runs.
  void set(std::vector<WindowRecord> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
    // The mutex is still held while posting, so the queue must not run the task inside post(): the
    // task takes the same mutex, which is not recursive.
    if (onChange_)
      queue_->post([this] {
        // The callback is read when the task runs, not when it is posted, so a cancellation in
        // between silences it. It is copied out and called without the lock, since a callback that
        // asks for windows() would otherwise deadlock.
        std::function<void()> call;
        {
          std::lock_guard lock(mutex_);
          call = onChange_;
        }
        if (call) call();
      });
  }

 private:
  // Guards the three fields below; mutable because windows() is const and has to lock it.
  mutable std::mutex mutex_;
  std::vector<WindowRecord> windows_;
  SerialQueue* queue_ = nullptr;
  std::function<void()> onChange_;
};

// A task bar window with these appIds, in match order.
WindowRecord window(std::vector<std::string> appIds,
                    std::optional<std::int32_t> pid = std::nullopt) {
  // The number and the title are the same for every window, so tests tell windows apart by appIds,
  // PID and the task bar flag.
  return {1, std::move(appIds), pid, "title", true};
}
WindowRecord outOfTaskbar(WindowRecord window) {
  window.taskbar = false;
  return window;
}

// The alphas stay at -1 when they were not sampled, which is distinct from 0, fully transparent,
// and fails a check for more than 0.
struct DecodedIcon {
  int width = 0;
  int height = 0;
  int channels = 0;
  int bitsPerSample = 0;
  bool hasAlpha = false;
  int alphaAtTop = -1;     // column 48, row 0
  int alphaAtCentre = -1;  // column 48, row 48
};

// Gives nothing unless the whole input decodes as a PNG: the loader is made for that one type and
// does not guess at others.
std::optional<DecodedIcon> decode(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Closing says that no more bytes follow, so an image cut short is reported here. A loader has
  // to be closed before its last reference is dropped.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<DecodedIcon> result;
  // The loader owns this image: it gets no unref of its own, and everything needed from it is read
  // before the loader is released.
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  if (written && closed && image != nullptr) {
    DecodedIcon icon{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                     gdk_pixbuf_get_n_channels(image), gdk_pixbuf_get_bits_per_sample(image),
                     gdk_pixbuf_get_has_alpha(image) != 0};
    // The offsets below assume four bytes a pixel and at least 49 columns and rows; the check
    // keeps them inside the pixel buffer.
    if (icon.hasAlpha && icon.width == 96 && icon.height == 96) {
      const guchar* pixels = gdk_pixbuf_get_pixels(image);
      const int stride = gdk_pixbuf_get_rowstride(image);
      // Alpha is the fourth byte of a pixel, so column 48 of row 0 has it at 48 * 4 + 3 = 195.
      icon.alphaAtTop = pixels[48 * 4 + 3];
      // Rows may be padded, hence the stride and not width * 4. With a stride of 384 this is byte
      // 48 * 384 + 195 = 18627.
      icon.alphaAtCentre = pixels[48 * stride + 48 * 4 + 3];
    }
    result = icon;
  }
  g_object_unref(loader);
  return result;
}

TEST(LinuxWorkspaceTest, InstalledApplicationsAreTheVisibleWellFormedEntries) {
  // A null window list stands for a desktop without a window system: entries and icons work, and
  // nothing counts as running.
  LinuxWorkspace workspace(nullptr);
  struct Case {
    std::string id;
    bool installed;
  };
  const Case cases[] = {
      {"org.example.Files", true},
      {"org.example.Marker", true},
      {"org.example.MailHelper", false},  // NoDisplay
      {"org.example.Hidden", false},
      {"org.example.KdeOnly", false},                  // OnlyShowIn another desktop
      {"org.example.ACalculatorNotInstalled", false},  // TryExec names no program
      {"org.example.BadEncoding", false},
      {"org.example.NoExec", false},
      {"org.example.NoName", false},
      {"org.example.Quotes", false},
  };
  for (const auto& c : cases) {
    const auto location = workspace.applicationLocation(c.id);
    EXPECT_EQ(location.has_value(), c.installed) << c.id;
    if (location && c.installed) {
      EXPECT_EQ(*location, entryPath(c.id).string());
    }
  }
  // This ID exists in both directories, and the path shows which copy was taken; the display name
  // below confirms it.
  EXPECT_EQ(workspace.applicationLocation("org.example.Pixmap"),
            userEntryPath("org.example.Pixmap").string());
  EXPECT_EQ(workspace.displayName(entryPath("org.example.ZedBrowser")), "Zed Browser");
  EXPECT_EQ(workspace.displayName(userEntryPath("org.example.Pixmap")), "My pixmap");
  // This lookup takes a short name instead of a desktop ID. A hidden entry is no answer even when
  // the name fits.
  EXPECT_EQ(workspace.systemApplicationLocation("Calculator"),
            entryPath("org.example.Calculator").string());
  EXPECT_EQ(workspace.systemApplicationLocation("Hidden"), std::nullopt);
  EXPECT_TRUE(workspace.runningApplications().empty()) << "no X server, nothing runs";
}

TEST(LinuxWorkspaceTest, EntriesInstalledLaterAreListedWithoutARestart) {
  LinuxWorkspace workspace(nullptr);
  const std::string id = "org.example.InstalledLater";
  // This first lookup matters: it makes the workspace read the entries before the new file exists,
  // so finding it later proves that the list was refreshed.
  ASSERT_EQ(workspace.applicationLocation(id), std::nullopt);
  writeDesktopEntry(userEntryPath(id), "Name=Installed later\nExec=true\n");
  std::optional<std::string> location;
  // GIO learns of changed directories from a file monitor, some time after the write, so the
  // lookup is repeated for up to 500 * 10 ms = 5 seconds.
  for (int attempt = 0; attempt < 500 && !location; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    location = workspace.applicationLocation(id);
  }
  EXPECT_EQ(location, userEntryPath(id).string());
  // The tree is shared, so the entry is taken out again. The check above is an EXPECT so that this
  // line runs even when it fails.
  fs::remove(userEntryPath(id));
}

// The one InstantMessaging entry is hidden and the one VideoConference entry is for KDE, so
// neither category adds to the list. Player holds two roles and is expected twice: the list is by
// role, without removing duplicates.
TEST(LinuxWorkspaceTest, FavouriteRolesResolveToDefaultsThenCategories) {
  LinuxWorkspace workspace(nullptr);
  // Role by role, in their order; roles that nothing plays are left out.
  const std::vector<std::string> expected = {
      "org.example.Files",       // files: the handler of inode/directory
      "org.example.ZedBrowser",  // web browser: mimeapps.list's default, not the first by ID
      "org.example.Mail",        // mail: the default is hidden, so the Email category
      "org.example.Player",      // music: a handler of audio/mpeg
      "org.example.Player",      // video: a handler of video/mp4
      "org.example.Viewer",      // photos: the default for image/jpeg
      "org.example.Editor",      // notes: a TextEditor
      "org.example.Calculator",  // the one not installed comes first by ID
      "org.example.Settings",    // DesktopSettings before any mere Settings entry
      "org.example.Terminal",    // the malformed terminals before it are skipped
  };
  EXPECT_EQ(workspace.favouriteBundleIdentifiers(), expected);
}

TEST(LinuxWorkspaceTest, IconsAreSquareRGBAAndBadOnesGiveNone) {
  LinuxWorkspace workspace(nullptr);
  struct Case {
    std::string id;
    fs::path location;
    bool rendered;
    bool wide;  // drawn as a band across the middle
  };
  const Case cases[] = {
      {"PNG from hicolor", entryPath("org.example.Files"), true, false},
      {"SVG from hicolor", entryPath("org.example.Browser"), true, false},
      {"PNG of the user's theme", entryPath("org.example.Player"), true, true},
      {"XPM from pixmaps", entryPath("org.example.Viewer"), true, false},
      {"absolute path", entryPath("org.example.Editor"), true, false},
      {"corrupt", entryPath("org.example.Calculator"), false, false},
      {"too many pixels", entryPath("org.example.Settings"), false, false},
      {"too large a file", entryPath("org.example.Terminal"), false, false},
      {"no Icon key", entryPath("org.example.Marker"), false, false},
      {"not an entry", treeRoot / "elsewhere" / "editor.png", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // 96 is the one size at which decode() samples the alphas; change both together.
    const auto png = workspace.iconPNG(c.location, 96);
    // An ASSERT, as the lines below dereference the result. Rows that expect no icon pass here and
    // are skipped by the next line.
    ASSERT_EQ(png.has_value(), c.rendered);
    if (!png) continue;
    const auto icon = decode(*png);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 96);
    EXPECT_EQ(icon->height, 96);
    EXPECT_EQ(icon->channels, 4);
    EXPECT_EQ(icon->bitsPerSample, 8);
    EXPECT_TRUE(icon->hasAlpha);
    // Holds for the wide icon too, because its band covers the centre.
    EXPECT_GT(icon->alphaAtCentre, 0);
    // The 64x32 image scaled by 1.5 is 96x48, which leaves 24 clear rows above and below. The band
    // is rows 24 to 71, so row 48 is inside it and row 0 is transparent.
    if (c.wide) {
      EXPECT_EQ(icon->alphaAtTop, 0) << "a 2:1 image keeps its aspect";
    }
  }
}

// A launched program runs on its own, so its file turns up some time after the launch. Returns at
// the first sight of it, or false after about 5 seconds.
bool waitForFile(const fs::path& path) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The second half launches the same Marker entry by its proper ID. Without it, a marker that could
// not be created at all would make the first half pass.
TEST(LinuxWorkspaceTest, LaunchingStartsInstalledEntriesOnlyAndNeverAHostileName) {
  fs::remove(marker());
  {
    LinuxWorkspace workspace(nullptr);
    AppCatalogue catalogue(workspace);
    // Several of these lead to the Marker entry if an ID is used as part of a path:
    // "../system/applications/org.example.Marker" does so from the data home. The others are paths
    // to a program, or IDs that are not launchable entries.
    for (const char* hostile :
         {"", "../x", "..", ".", "/usr/bin/touch", "org.example/Marker",
          "org.example.Marker.desktop", "../system/applications/org.example.Marker",
          "org.example.Hidden", "org.example.Quotes", "org.example.Unknown"}) {
      catalogue.launchApp(hostile);
    }
    // These two calls go past the catalogue, so the workspace itself has to refuse a hidden entry
    // and a path that is a program and not an entry.
    workspace.openApplication(entryPath("org.example.Hidden").string(), true);
    workspace.openApplication("/usr/bin/touch", true);
  }  // the workspace has run every launch it was asked for when it is gone
  // A program started by mistake may still be on its way to creating the marker; this gives it
  // time before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(marker()));

  {
    LinuxWorkspace workspace(nullptr);
    // The catalogue is a temporary, gone at the end of this statement, so the launch must not
    // depend on it living on.
    AppCatalogue(workspace).launchApp("org.example.Marker");
  }
  EXPECT_TRUE(waitForFile(marker())) << "Exec=touch " << marker();
}

TEST(LinuxWorkspaceTest, InputHelpIsTheInstalledReadmeElseTheSourceTrees) {
  TemporaryDirectory prefix("tapdeck-prefix");
  // This program is never created: the document is looked for relative to its path, from
  // bin/tapdeck to share/doc/tapdeck under the same prefix.
  const fs::path program = prefix.path() / "bin" / "tapdeck";
  const fs::path installed = prefix.path() / "share" / "doc" / "tapdeck" / "README.md";
  const fs::path source = TAPDECK_SOURCE_README;
  EXPECT_EQ(inputHelpDocument(program), source) << "nothing installed yet";
  // An empty path stands for a program whose own location is not known.
  EXPECT_EQ(inputHelpDocument({}), source);
  writeText(installed, "# Tapdeck host\n");
  EXPECT_EQ(inputHelpDocument(program), installed);
  // Two levels up from bin/tapdeck is the prefix, but from here it is prefix/build/src, which has
  // no share/doc, so the README installed above must not be picked up.
  EXPECT_EQ(inputHelpDocument(prefix.path() / "build" / "src" / "app" / "tapdeck"), source)
      << "a build tree inside the prefix";
}

// The permission card's button: the README opens in the desktop's reader for its type.
TEST(LinuxWorkspaceTest, InputHelpOpensTheReadmeWithTheDefaultReader) {
  // A copy left from before would satisfy the size check below at once.
  fs::remove(openedDocument());
  // The path under test runs from the README's type, text/markdown, to its default in
  // mimeapps.list, the Reader entry, whose cp leaves the copy that is examined here.
  openInputHelp();
  const auto expected = fs::file_size(TAPDECK_SOURCE_README);
  bool copied = false;
  for (int attempt = 0; attempt < 500 && !copied; ++attempt) {
    std::error_code error;
    // The size is compared because cp creates the file before it has filled it. While the file is
    // missing, this overload returns the largest value instead of throwing, which does not equal
    // the expected size.
    copied = fs::file_size(openedDocument(), error) == expected;
    if (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(copied) << "the reader was not given the README";
  std::ifstream opened(openedDocument());
  const std::string text{std::istreambuf_iterator<char>(opened), {}};
  // Ties the test to a heading in the README: renaming that section means changing this line too.
  EXPECT_NE(text.find("### When input cannot be posted"), std::string::npos);
}

TEST(LinuxWorkspaceTest, WindowsMatchTheirEntriesInWindowOrder) {
  auto windows = std::make_unique<ListedWindows>();
  // Above the highest PID Linux can give out, 4194304, yet within 32 bits, so no running process
  // can have it.
  const std::int32_t noSuchProcess = 999'999'999;
  windows->set({
      window({"BrowserWindow", "navigator"}),              // StartupWMClass
      window({"Unknown", "unknown"}, noSuchProcess),       // nothing matches
      window({"Org.Example.Files", "org.example.files"}),  // the desktop ID, ignoring case
      window({}, std::nullopt),                            // no appIds, PID of another machine
      window({}, ::getpid()),                              // this very program
      window({"BrowserWindow", "navigator"}),              // a second window: listed once
      outOfTaskbar(window({"org.example.Viewer"})),        // a dock or the like: not listed
      window({"org.example.KdeOnly", "kde"}),              // an entry not shown here
  });
  LinuxWorkspace workspace(std::move(windows));
  // Applications come in the order of their first window: windows one, three and five. The
  // identifiers are spelled as the entries' file names, not as the window gave them
  // ("Org.Example.Files").
  const std::vector<RunningApplication> expected = {
      {ActivationPolicy::regular, "org.example.Browser", entryPath("org.example.Browser").string(),
       "Browser"},
      {ActivationPolicy::regular, "org.example.Files", entryPath("org.example.Files").string(),
       "Files"},
      {ActivationPolicy::regular, "org.example.Self", entryPath("org.example.Self").string(),
       "Self test"},
  };
  EXPECT_EQ(workspace.runningApplications(), expected);
}

TEST(LinuxWorkspaceTest, WindowListChangesAreReportedAsLaunchesAndQuits) {
  auto owned = std::make_unique<ListedWindows>();
  // The workspace takes ownership below; this reference stays valid for as long as the workspace
  // lives.
  ListedWindows& windows = *owned;
  // Set before observing, so the browser is part of the starting state and is not reported as a
  // launch.
  windows.set({window({"BrowserWindow", "navigator"})});
  LinuxWorkspace workspace(std::move(owned));
  VirtualClock clock;
  // Runs its tasks when the test calls runUntilIdle(), which makes the moment of each delivery
  // certain.
  ManualQueue main(clock, "main");
  std::vector<std::string> events;
  auto subscription =
      workspace.observeApplications(main, [&](WorkspaceEvent event, const RunningApplication& a) {
        events.push_back((event == WorkspaceEvent::didLaunchApplication ? "launched " : "quit ") +
                         a.bundleIdentifier.value_or("?"));
      });
  // A second browser window and an unknown one: no application came or went.
  windows.set({window({"BrowserWindow", "navigator"}), window({"Unknown", "x"}),
               window({"BrowserWindow", "navigator"})});
  main.runUntilIdle();
  EXPECT_TRUE(events.empty());
  // The browser's windows are gone and Files has one, matched by its second appId. One change of
  // the list thus yields two events, and the quit is expected before the launch.
  windows.set({window({"Files", "org.example.files"}), window({"Unknown", "x"})});
  main.runUntilIdle();
  EXPECT_EQ(events,
            (std::vector<std::string>{"quit org.example.Browser", "launched org.example.Files"}));
  subscription.cancel();
  // Without the cancellation this empty list would report that Files quit, as a third event.
  windows.set({});
  main.runUntilIdle();
  EXPECT_EQ(events.size(), 2u);
}

TEST(LinuxWorkspaceTest, TheCatalogueListsFavouritesAndRunningApplicationsWithIcons) {
  auto windows = std::make_unique<ListedWindows>();
  windows->set({window({}, ::getpid()), window({"BrowserWindow", "navigator"})});
  LinuxWorkspace workspace(std::move(windows));
  AppCatalogue catalogue(workspace);
  VirtualClock clock;
  ManualQueue main(clock, "main");
  std::optional<std::vector<MacApp>> apps;
  catalogue.appCatalogue(main, [&](std::vector<MacApp> list) { apps = std::move(list); });
  // The answer is delivered through the main queue, which has not run yet, so it cannot be here
  // already.
  EXPECT_FALSE(apps.has_value()) << "icons are rendered on the workspace's queue";
  // Each round gives the rendering time and then runs the main queue, since the finished list is
  // handed over there and nothing else runs it.
  for (int attempt = 0; attempt < 500 && !apps; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    main.runUntilIdle();
  }
  ASSERT_TRUE(apps.has_value());
  // Guards the indexing and back() below, which are undefined on a shorter or empty list.
  ASSERT_GE(apps->size(), 3u);
  EXPECT_EQ((*apps)[0].bundleID, "org.example.Files");
  EXPECT_EQ((*apps)[0].name, "Files");
  EXPECT_TRUE((*apps)[0].iconPNG.has_value());
  // Files has no window in the list set above, so it is here as a favourite alone.
  EXPECT_FALSE((*apps)[0].isRunning);
  EXPECT_EQ((*apps)[1].bundleID, "org.example.ZedBrowser");
  // Self has neither a category nor a MIME type, so no role can choose it. Its window was given
  // first, so its last place does not come from window order.
  EXPECT_EQ(apps->back().bundleID, "org.example.Self");  // running, not a favourite
  EXPECT_TRUE(apps->back().isRunning);
}

}  // namespace
}  // namespace tapdeck
