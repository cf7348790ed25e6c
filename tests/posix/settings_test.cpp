// The settings file: its format round-trips any text and survives any bytes; its store keeps other
// entries, replaces the file in one step and says in words why a write failed.
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/instance_lock.h"
#include "platform/posix/settings_file.h"
#include "platform/posix/settings_store.h"

namespace tavolune::posix {
namespace {

namespace fs = std::filesystem;

std::string round_trip(const std::string& value) {
    SettingsFile file;
    file.set("UserName", "UserName", value);
    return SettingsFile::parse(file.serialise()).get("UserName", "UserName").value_or("<absent>");
}

TEST(SettingsFormat, AnyTextRoundTrips) {
    std::string long_text;
    for (int i = 0; i < 10'000; ++i) long_text += static_cast<char>('a' + i % 26);
    std::string all_bytes;
    for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
    const std::string cases[] = {
        "",
        "Ada",
        "  spaces at both ends  ",
        " ",
        "\t tab and space \t",
        "a = b; c # d",
        "=starts with equals",
        ";semicolon first",
        "#hash first",
        "[not a section]",
        "\"quoted\" 'single'",
        "back\\slash\\",
        "\\n is not a new line",
        "\\x41 is not A",
        "line one\nline two\r\nline three\r",
        "Zoë Ångström, Łukasz, Ünal",
        "日本語の名前",
        "مرحبا بالعالم",
        "emoji 😀🎉👨‍👩‍👧",
        std::string("nul\0inside", 10),
        long_text,
        all_bytes,
    };
    for (const std::string& value : cases) EXPECT_EQ(round_trip(value), value) << value;
}

TEST(SettingsFormat, KeysAndSectionsRoundTripToo) {
    const std::string names[] = {"plain",  " padded ",  "a=b",
                                 "[x]",    ";c",        "#h",
                                 "close]", "new\nline", "\xEF\xBB\xBFkey opening with U+FEFF"};
    for (const std::string& name : names) {
        SettingsFile file;
        file.set(name, name, "v");
        EXPECT_EQ(SettingsFile::parse(file.serialise()).get(name, name), "v") << file.serialise();
        // Rewritten in place as the file's first line, with no header before it.
        std::string first_line(1, '\t');
        first_line.append(escape_key(name)).append("=old\n");
        SettingsFile top = SettingsFile::parse(first_line);
        top.set("", name, "v");
        EXPECT_EQ(SettingsFile::parse(top.serialise()).get("", name), "v") << top.serialise();
    }
}

TEST(SettingsFormat, ReadsHandWrittenFiles) {
    const SettingsFile file = SettingsFile::parse(
        "\xEF\xBB\xBF; a comment\r\n"
        "# another = not an entry\n"
        "top = before any section\n"
        "[UserName]\r\n"
        "  UserName   =   Ada Lovelace   \r\n"
        "UserName = second one is ignored\n"
        "garbage line without equals\n"
        "[ Other ]\n"
        "UserName=other section\n"
        "empty=\n");
    EXPECT_EQ(file.get("UserName", "UserName"), "Ada Lovelace");
    EXPECT_EQ(file.get("Other", "UserName"), "other section");
    EXPECT_EQ(file.get("Other", "empty"), "");
    EXPECT_EQ(file.get("", "top"), "before any section");
    EXPECT_EQ(file.get("UserName", "absent"), std::nullopt);
    EXPECT_EQ(file.get("Missing", "UserName"), std::nullopt);
}

TEST(SettingsFormat, AFileWrittenBackReadsTheSameAgain) {
    const std::string files[] = {
        "",
        "no newline at the end",
        "[S]\r\nk = v\r\n",
        "[S]\nk = v\r\r\n",  // two CRs before the LF
        "tail\r\r",
        "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nk=v\n",  // a second byte-order mark
        "mid\rline\n\n\n",
    };
    for (const std::string& bytes : files) {
        const std::string once = SettingsFile::parse(bytes).serialise();
        EXPECT_EQ(SettingsFile::parse(once).serialise(), once) << bytes;
    }
    EXPECT_EQ(SettingsFile::parse("\xEF\xBB\xBF\xEF\xBB\xBF[S]\nk=v\r\r\n").get("S", "k"), "v");
}

TEST(SettingsFormat, SettingKeepsEveryOtherLine) {
    const std::string before =
        "; kept comment\n"
        "[Display]\n"
        "Depth = 24  ; not a comment here\n"
        "[UserName]\n"
        "UserName = old\n"
        "Other = stays\n"
        "UserName = duplicate\n"
        "odd line\n";
    SettingsFile file = SettingsFile::parse(before);
    file.set("UserName", "UserName", "new");
    EXPECT_EQ(file.serialise(),
              "; kept comment\n"
              "[Display]\n"
              "Depth = 24  ; not a comment here\n"
              "[UserName]\n"
              "UserName=new\n"
              "Other = stays\n"
              "odd line\n");

    file.set("Display", "Width", "1024");  // appended to its section
    file.set("Fresh", "Key", "value");     // a new section at the end
    const SettingsFile again = SettingsFile::parse(file.serialise());
    EXPECT_EQ(again.get("Display", "Width"), "1024");
    EXPECT_EQ(again.get("Display", "Depth"), "24  ; not a comment here");
    EXPECT_EQ(again.get("Fresh", "Key"), "value");
    EXPECT_EQ(again.get("UserName", "UserName"), "new");
    EXPECT_NE(file.serialise().find("[Display]\nDepth = 24  ; not a comment here\nWidth=1024\n"),
              std::string::npos);
}

TEST(SettingsFormat, InvalidUtf8ReadsAsReplacementCharacters) {
    // A byte that cannot start a sequence is one U+FFFD; so is a sequence cut short or one that
    // decodes to no character (overlong, a surrogate, beyond U+10FFFF).
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", r},
        {"a\x80z", "a" + r + "z"},
        {"\xC3", r},
        {"\xE6\x97!", r + "!"},
        {"\xC0\xAF", r + r},
        {"\xE0\x80\xAF", r},
        {"\xED\xA0\x80", r},
        {"\xF4\x90\x80\x80", r},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(valid_utf8(bytes), expected) << bytes;
        EXPECT_EQ(valid_utf8(expected), expected);
    }
}

TEST(SettingsFormat, ParsesArbitraryBytesWithoutFailing) {
    std::string bytes;
    unsigned state = 12345;
    for (int i = 0; i < 200'000; ++i) {
        state = state * 1103515245u + 12345u;
        const char pick[] = {'[', ']', '=', '\\', '\n',   '\r',  ';',
                             '#', ' ', 'x', 'a',  '\xC3', '\xFF'};
        bytes += pick[(state >> 16) % sizeof pick];
    }
    SettingsFile file = SettingsFile::parse(bytes);
    file.set("UserName", "UserName", "after garbage");
    EXPECT_EQ(SettingsFile::parse(file.serialise()).get("UserName", "UserName"), "after garbage");
}

// A private folder for one test, removed after it.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavolune-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "tavolune" / "settings.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(SettingsStore, MissingOrGarbledFileReadsAsTheDefault) {
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", "default"), "default");
    fs::create_directories(dir_ / "tavolune");
    std::ofstream(path_, std::ios::binary) << "\x01\x02[[[=\xFF\n]]]";
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", "default"), "default");
    fs::remove(path_);
    fs::create_directories(path_);  // a folder where the file should be
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", "default"), "default");
}

TEST_F(SettingsStore, WritesCreateFoldersAndKeepOtherEntries) {
    fs::create_directories(dir_ / "tavolune");
    std::ofstream(path_, std::ios::binary) << "# mine\n[Other]\nKey = kept\n";
    const std::string name = " Zoë = \"x\"; #1 \\ \n😀 ";
    EXPECT_EQ(write_setting_to(path_, "UserName", "UserName", name), std::nullopt);
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", ""), name);
    EXPECT_EQ(read_setting_from(path_, "Other", "Key", ""), "kept");
    EXPECT_EQ(slurp(path_).rfind("# mine\n[Other]\nKey = kept\n", 0), 0u);

    const std::string fresh = (dir_ / "a" / "b" / "settings.ini").string();
    EXPECT_EQ(write_setting_to(fresh, "S", "K", "v"), std::nullopt);
    EXPECT_EQ(read_setting_from(fresh, "S", "K", ""), "v");
    EXPECT_EQ(fs::status(dir_ / "a").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SettingsStore, InvalidUtf8InTheFileReadsBackValid) {
    fs::create_directories(dir_ / "tavolune");
    std::ofstream(path_, std::ios::binary) << "[UserName]\nUserName = Jos\xE9 \xFF\xFE\n";
    const std::string got = read_setting_from(path_, "UserName", "UserName", "");
    EXPECT_EQ(got, "Jos\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(SettingsStore, ReplacesASymlinkInsteadOfWritingThroughIt) {
    fs::create_directories(dir_ / "tavolune");
    const fs::path target = dir_ / "elsewhere.txt";
    std::ofstream(target) << "untouched";
    fs::create_symlink(target, path_);
    EXPECT_EQ(write_setting_to(path_, "UserName", "UserName", "Ada"), std::nullopt);
    EXPECT_EQ(slurp(target), "untouched");
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", ""), "Ada");
}

TEST_F(SettingsStore, AReadOnlyFileIsLeftAsItIs) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file; the fault tests run this as nobody";
    ASSERT_EQ(write_setting_to(path_, "UserName", "UserName", "Before"), std::nullopt);
    fs::permissions(path_, fs::perms::owner_read);
    const WriteError refused = write_setting_to(path_, "UserName", "UserName", "After");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "cannot write " + path_ + ": the file is read-only (Permission denied)");
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", ""), "Before");
}

TEST_F(SettingsStore, FailedWritesNameTheFileAndTheReasonAndLeaveNothingBehind) {
    // A plain file where the folder should be: fails for root too.
    std::ofstream(dir_ / "tavolune") << "not a folder";
    EXPECT_EQ(write_setting_to(path_, "UserName", "UserName", "Ada"),
              "cannot write " + path_ + ": cannot create its folder: Not a directory");

    fs::remove(dir_ / "tavolune");
    fs::create_directories(path_);  // a folder where the file should be
    EXPECT_EQ(write_setting_to(path_, "UserName", "UserName", "Ada"),
              "cannot read " + path_ + " to keep its other entries: Is a directory");
    EXPECT_EQ(replace_file(path_, "x"), "cannot write " + path_ + ": Is a directory");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "tavolune")) ++entries;
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST_F(SettingsStore, AFileOverOneMebibyteIsNeitherReadNorOverwritten) {
    const std::string huge = "[UserName]\nUserName=" + std::string((1 << 20) + 1, 'x') + "\n";
    fs::create_directories(dir_ / "tavolune");
    std::ofstream(path_) << huge;
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", "none"), "none");
    const WriteError refused = write_setting_to(path_, "UserName", "UserName", "Ada");
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("larger than 1 MiB"), std::string::npos) << *refused;
    EXPECT_EQ(fs::file_size(path_), huge.size());

    // Just under the limit still reads; a name that would push the file past it is refused.
    fs::remove(path_);
    const std::string big(1000 * 1000, 'y');
    EXPECT_EQ(write_setting_to(path_, "UserName", "UserName", big), std::nullopt);
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", ""), big);
    const WriteError too_long =
        write_setting_to(path_, "UserName", "UserName", std::string(1 << 20, 'z'));
    ASSERT_TRUE(too_long.has_value());
    EXPECT_NE(too_long->find("too long"), std::string::npos) << *too_long;
    EXPECT_EQ(read_setting_from(path_, "UserName", "UserName", ""), big);
}

TEST_F(SettingsStore, OnlyOneInstanceHoldsTheLockAndItDiesWithTheProcess) {
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1), 0);
    EXPECT_EQ(instance_lock_path(), (dir_ / "tavolune.lock").string());
    InstanceLock first;
    EXPECT_TRUE(first.try_take());
    // flock locks belong to the open file: a second open in this process sees the first lock.
    InstanceLock second;
    EXPECT_FALSE(second.try_take());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock in_child;
        _exit(in_child.try_take() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SettingsStore, LockRefusesASymlinkPlantedAtItsName) {
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1), 0);
    fs::create_symlink(dir_ / "planted", dir_ / "tavolune.lock");
    InstanceLock lock;
    EXPECT_TRUE(lock.try_take());  // O_NOFOLLOW refuses the link; the saver runs anyway
    EXPECT_FALSE(fs::exists(dir_ / "planted"));
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(WindowLockName, OneNamePerServerAndWindowInSafeCharacters) {
    EXPECT_EQ(window_lock_name(":77.0", 0x1A00007), "tavolune-window-_77-0x1a00007.lock");
    EXPECT_EQ(window_lock_name(":77", 0x1A00007), "tavolune-window-_77-0x1a00007.lock");
    EXPECT_EQ(window_lock_name("host.example:3.1", 5), "tavolune-window-host.example_3-0x5.lock");
    EXPECT_EQ(window_lock_name("/tmp/launch-a/org.x:0", 5),
              "tavolune-window-_tmp_launch-a_org.x_0-0x5.lock");
    EXPECT_EQ(window_lock_name("", 0xFFFFFFFF), "tavolune-window--0xffffffff.lock");
}

TEST_F(SettingsStore, AWindowsLockHasOneHolderAndGoesWithIt) {
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1), 0);
    const std::string name = window_lock_name(":5", 0x42);
    {
        InstanceLock first(name);
        EXPECT_TRUE(first.try_take());
        EXPECT_TRUE(fs::exists(dir_ / name));
        InstanceLock second(name);
        EXPECT_FALSE(second.try_take());
        second.release();  // a lock never held removes nothing
        EXPECT_TRUE(fs::exists(dir_ / name));
        // Other windows, and the program's own lock, are other locks.
        InstanceLock other_window(window_lock_name(":5", 0x43));
        EXPECT_TRUE(other_window.try_take());
        InstanceLock own;
        EXPECT_TRUE(own.try_take());
    }
    EXPECT_FALSE(fs::exists(dir_ / name));
    EXPECT_FALSE(fs::exists(dir_ / window_lock_name(":5", 0x43)));
    EXPECT_TRUE(fs::exists(dir_ / "tavolune.lock"));  // the program's own lock file stays
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(SettingsStore, AWindowsLockRemovedByEachHolderStillAdmitsOneAtATime) {
    // Each holder removes the file as it goes while others are opening it: a lock taken on a file
    // that is no longer at the path must not count, or two savers would share one window.
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1), 0);
    const std::string name = window_lock_name(":5", 0x42);
    const std::string marker = (dir_ / "holder").string();
    std::vector<pid_t> children;
    for (int c = 0; c < 6; ++c) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int round = 0; round < 400; ++round) {
                InstanceLock lock(name);
                if (!lock.try_take()) continue;
                // Only the one holder can make the marker that no one else has.
                const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0) _exit(1);
                close(fd);
                unlink(marker.c_str());
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two held the lock at once";
    }
    EXPECT_FALSE(fs::exists(dir_ / name));
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tavolune::posix
