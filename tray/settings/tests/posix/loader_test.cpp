/*
 * Exercises load_settings, which turns a path and a "named" flag into Settings or an error, and
 * validate_relay_url, which judges a single URL. Most loader tests go through a fixture that
 * writes bytes to a settings file in a private folder, loads it, and compares either the settings
 * or the exact error text and cause. The error texts are matched word for word, so rewording one
 * in the loader means changing it here too. Several tests put more than one fault in a document to
 * pin which check answers first. HOME and the current folder belong to the whole process, so tests
 * that change them rely on their being put back.
 */
#include "tray/settings/loader.hpp"
#include "tests/support/case_name.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vellumar::tray::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalidConfiguration =
    "Invalid configuration; check TOML syntax, field names and types";
const std::string kKey(43, 'A');  // 32 zero bytes, unpadded base64url

// A fresh folder per test with the settings file "config.toml" in it, and HOME pointing at a
// folder of its own.
class LoaderTest : public testing::Test {
 protected:
  // Must run before any helper, since config() and write() build on dir_. HOME is redirected here
  // so that "~" in a settings file expands to a path the tests can predict, not to the real user's
  // folder.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running side by side apart. In a parameterised test the
    // suite and test names contain "/", as in "Limits/LoaderSize", so dir_ can be several levels
    // deep and needs create_directories, not create_directory.
    dir_ = fs::path(testing::TempDir()) / ("loader-" + std::to_string(getpid()) + "-" +
                                           info->test_suite_name() + "-" + info->name());
    // Clears what an earlier run with the same process id may have left, so that tests of a
    // missing file really start without one.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cfg");
    // The folder itself is not created: the tests compare paths below it and open nothing there.
    home_ = dir_ / "home";
    const char* old_home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable. An empty optional means HOME was unset, which is different from HOME
    // being set to an empty string.
    saved_home_ = old_home ? std::optional<std::string>(old_home) : std::nullopt;
    setenv("HOME", home_.c_str(), 1);
  }
  // Undoes SetUp and also covers tests that unset HOME in their body, because gtest runs TearDown
  // even after a failed ASSERT. A HOME that was unset before is unset again, not left as an empty
  // value.
  void TearDown() override {
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    fs::remove_all(dir_);
  }

  fs::path config() const { return dir_ / "cfg" / "config.toml"; }

  fs::path write(const std::string& bytes) const { return write_at(config(), bytes); }
  // Replaces the old content, so one test can write several documents in turn. Binary mode keeps
  // the bytes exactly as given, including NUL and malformed UTF-8. The stream closes when the
  // function returns, so the bytes are flushed before a load opens the file.
  static fs::path write_at(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return file;
  }

  // The outermost text of a failed load.
  std::string failure(const std::string& bytes) const {
    write(bytes);
    const auto loaded = load_settings(config(), true);
    // A load that succeeds has no error to read, so this marker is returned instead; the caller's
    // comparison then fails with a readable text.
    if (loaded) return "(loaded)";
    return loaded.error().text();
  }

  // Counterpart of failure(): writes, loads as a named file and hands back the settings.
  // ASSERT_TRUE needs a function returning void, so a failed load is recorded with EXPECT_TRUE and
  // default Settings are returned, after which the caller's own comparisons still run.
  Settings loaded(const std::string& bytes) const {
    write(bytes);
    const auto result = load_settings(config(), true);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    return result ? result.value().settings : Settings{};
  }

  fs::path dir_;
  fs::path home_;
  std::optional<std::string> saved_home_;
};

TEST_F(LoaderTest, MissingDefaultFileGivesBuiltInDefaults) {
  // Absence takes two forms, a missing file in an existing folder and a missing folder, and both
  // must count as "no file". The flag is false, meaning the path was not named by the user; with
  // true the same absence is an error, as the next test shows.
  for (const fs::path& path : {config(), dir_ / "absent-folder" / "config.toml"}) {
    const auto result = load_settings(path, false);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_FALSE(result.value().from_file);
    EXPECT_EQ(result.value().path, path);
    EXPECT_EQ(result.value().settings, Settings{});
  }
}

TEST_F(LoaderTest, OpenFailuresOfANamedOrUnreadableFile) {
  // Named and missing.
  auto result = load_settings(config(), true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Could not read configuration file");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->text(), "No such file or directory");

  // Not named, but it cannot be opened for another reason than absence: a file on the path.
  write_at(dir_ / "plain", "");
  result = load_settings(dir_ / "plain" / "config.toml", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Could not read configuration file");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->text(), "Not a directory");

  // A link loop, which denies even root.
  fs::create_symlink(dir_ / "loop-b", dir_ / "loop-a");
  // The first link was created dangling, which create_symlink permits; this one closes the loop,
  // so following either link never reaches a file.
  fs::create_symlink(dir_ / "loop-a", dir_ / "loop-b");
  result = load_settings(dir_ / "loop-a", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Could not read configuration file");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->text(), "Too many levels of symbolic links");
}

TEST_F(LoaderTest, UnreadableDefaultFileIsAnError) {
  // Root can read a file whatever its permission bits say, so the load would succeed and the test
  // would fail for no useful reason.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write("");
  fs::permissions(config(), fs::perms::none);
  const auto result = load_settings(config(), false);
  // Access is given back before the first assertion, because a failing ASSERT leaves the test at
  // once.
  fs::permissions(config(), fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Could not read configuration file");
  EXPECT_EQ(result.error().cause()->text(), "Permission denied");
}

TEST_F(LoaderTest, AFolderInPlaceOfTheFileFailsTheRead) {
  // Puts a folder where the file should be. POSIX lets a folder be opened for reading and fails
  // the read itself, so the error has the text of the later step, not "Could not read
  // configuration file", with the system's reason as its cause.
  fs::create_directories(config());
  const auto result = load_settings(config(), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Configuration must be UTF-8 text");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->text(), "Is a directory");
}

TEST_F(LoaderTest, EmptyPathCannotBeMadeAbsolute) {
  const auto result = load_settings(fs::path(), false);
  ASSERT_FALSE(result);
  // The system's text is the outermost one here: making the path absolute fails before any
  // configuration message is put on top, hence no cause either.
  EXPECT_EQ(result.error().text(), "Invalid argument");
  EXPECT_EQ(result.error().cause(), nullptr);
}

// A valid document of exactly `size` bytes: a comment padded out, then a newline.
std::string document_of_size(std::size_t size) {
  // The prefix is 18 bytes and the newline one more, so 65536 gives 65517 padding characters. The
  // size must be at least 19; anything smaller would wrap the unsigned subtraction in the next
  // line.
  std::string text = "desktop.port = 1\n#";
  text.append(size - text.size() - 1, 'x');
  text += '\n';
  return text;
}

struct SizeCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> failure;  // none: loads
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one LoaderTest already has.
class LoaderSize : public LoaderTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(LoaderSize, EncodingIsCheckedBeforeSize) {
  write(GetParam().bytes);
  const auto result = load_settings(config(), true);
  if (!GetParam().failure) {
    ASSERT_TRUE(result) << result.error().text();
    // Port 1 stands on the first line of document_of_size, so this shows the document was parsed
    // and not merely accepted by length.
    EXPECT_EQ(result.value().settings.desktop.port, 1);
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), *GetParam().failure);
  // Only the encoding fault carries a cause.
  EXPECT_EQ(result.error().cause() != nullptr,
            *GetParam().failure == "Configuration must be UTF-8 text");
}

std::string cut_character_at_limit() {
  // 65,535 valid bytes, then a three-byte character whose first two bytes end the read.
  std::string text = document_of_size(65535);
  text += "\xE2\x82\xAC";
  // Makes the file 66,538 bytes long. As a whole it is valid UTF-8; the character is broken by
  // where the read stops. The file is thus both too long and, as read, badly encoded, and the
  // encoding error must win.
  text.append(1000, 'x');
  return text;
}

std::string megabyte_invalid_after_limit() {
  std::string text = document_of_size(65536);
  text.append(1 << 20, 'x');
  // The document has 1,114,112 bytes, so the index is well inside it. Were the whole file decoded,
  // this byte would turn the expected size error into an encoding error.
  text[200000] = '\xFF';  // beyond the bytes read: never looked at
  return text;
}

// The first three cases bracket the limit: 65,536 bytes load, 65,537 do not. The short malformed
// ones each break a different UTF-8 rule: C0 AF and E0 80 AF are overlong spellings of "/", ED A0
// 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last code
// point. Most of them sit in a TOML comment, so the bytes must be checked even where no value is
// read from them.
INSTANTIATE_TEST_SUITE_P(Limits, LoaderSize,
                         testing::Values(SizeCase{.name = "Exactly64KiB",
                                                  .bytes = document_of_size(65536),
                                                  .failure = std::nullopt},
                                         SizeCase{.name = "OneByteOver",
                                                  .bytes = document_of_size(65537),
                                                  .failure = "Configuration exceeds 64 KiB"},
                                         SizeCase{.name = "OneMegabyte",
                                                  .bytes = document_of_size(1 << 20),
                                                  .failure = "Configuration exceeds 64 KiB"},
                                         SizeCase{.name = "InvalidOnlyBeyondTheRead",
                                                  .bytes = megabyte_invalid_after_limit(),
                                                  .failure = "Configuration exceeds 64 KiB"},
                                         SizeCase{.name = "CharacterCutAtTheLimit",
                                                  .bytes = cut_character_at_limit(),
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "LatinOneByte",
                                                  .bytes = "storage_dir = \"caf\xE9\"\n",
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "OverlongSlash",
                                                  .bytes = "# \xC0\xAF\n",
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "OverlongThreeBytes",
                                                  .bytes = "# \xE0\x80\xAF\n",
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "FiveByteForm",
                                                  .bytes = "# \xF8\x88\x80\x80\x80\n",
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "LoneContinuation",
                                                  .bytes = "# \x80\n",
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "Surrogate",
                                                  .bytes = "# \xED\xA0\x80\n",
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "BeyondUnicode",
                                                  .bytes = "# \xF4\x90\x80\x80\n",
                                                  .failure = "Configuration must be UTF-8 text"},
                                         SizeCase{.name = "TruncatedAtEnd",
                                                  .bytes = "# \xE2\x82",
                                                  .failure = "Configuration must be UTF-8 text"}),
                         test_support::case_name);

TEST_F(LoaderTest, AsksForNoMoreThanOneByteBeyondTheLimit) {
  // A pipe in place of the file keeps whatever the reader did not take.
  ASSERT_EQ(mkfifo(config().c_str(), 0600), 0);
  const int pipe =
      ::open(config().c_str(), O_RDWR | O_NONBLOCK);  // a writer, so opening never waits
  ASSERT_GE(pipe, 0);
  // The call returns the capacity actually granted. All the bytes must fit at once, because a
  // non-blocking write to a fuller pipe would store just a part of them and the count at the end
  // would be wrong.
  ASSERT_GE(fcntl(pipe, F_SETPIPE_SZ, 1 << 20), 1 << 17);
  const std::size_t beyond = 8192;
  const std::string bytes(kSettingsReadLimit + 1 + beyond, 'x');
  ASSERT_EQ(::write(pipe, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

  const auto result = load_settings(config(), true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Configuration exceeds 64 KiB");

  std::size_t left = 0;
  char buffer[4096];
  // The test's own descriptor is also a writer, so the pipe never reports end of file. O_NONBLOCK
  // makes read return -1 once the pipe is empty, and that ends the loop. The descriptor has to
  // stay open until then, since a pipe with no open ends loses its content.
  for (ssize_t n; (n = ::read(pipe, buffer, sizeof buffer)) > 0;)
    left += static_cast<std::size_t>(n);
  ::close(pipe);
  EXPECT_EQ(left, beyond);
}

TEST_F(LoaderTest, EmptyFileLoadsDefaultsFromFile) {
  write("");
  const auto result = load_settings(config(), false);
  ASSERT_TRUE(result) << result.error().text();
  // An empty file and a missing one give the same settings; from_file is what tells them apart.
  EXPECT_TRUE(result.value().from_file);
  EXPECT_EQ(result.value().settings, Settings{});
}

TEST_F(LoaderTest, DecodingFailuresShowOnlyTheFixedMessage) {
  using namespace std::string_literals;
  // In turn: an unknown key, a wrong type, a syntax error, a duplicate key, an incomplete center
  // and a NUL inside a string. The s suffix matters for the last one, because a plain literal
  // converted to std::string would end at the NUL. The null cause checked below means no parser
  // detail travels with the fixed message.
  for (const std::string& document :
       {"relay = \"wss://r.example\"\n"s, "desktop.open_browser = \"yes\"\n"s, "desktop.port = \n"s,
        "[desktop]\nport = 1\nport = 2\n"s, "[[centers]]\nid = \"a\"\n"s,
        "storage_dir = \"a\0b\"\n"s}) {
    write(document);
    const auto result = load_settings(config(), true);
    ASSERT_FALSE(result) << document;
    EXPECT_EQ(result.error().text(), kInvalidConfiguration);
    EXPECT_EQ(result.error().cause(), nullptr);
  }
}

// The parameters are built before any SetUp has run, when the test's folders are not yet known, so
// the paths hold marks that fill() replaces inside the test.
struct DirCase {
  const char* name;
  std::string value;  // "{home}", "{cfg}" and "{dir}" stand for the test's folders
  std::string expected;
};

class LoaderDirectories : public LoaderTest, public testing::WithParamInterface<DirCase> {
 protected:
  // Replaces every occurrence of each mark, so "{cfg}/data" becomes the folder of the settings
  // file followed by "/data". The search restarts at the beginning after each replacement, so a
  // folder path must not itself contain its mark.
  std::string fill(std::string text) const {
    for (const auto& [mark, folder] : {std::pair<std::string, fs::path>{"{home}", home_},
                                       std::pair<std::string, fs::path>{"{cfg}", dir_ / "cfg"},
                                       std::pair<std::string, fs::path>{"{dir}", dir_}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), folder.native());
    }
    return text;
  }
};

TEST_P(LoaderDirectories, StorageDirAndLocalModelDirResolveAlike) {
  const std::string value = fill(GetParam().value);
  const fs::path expected = fill(GetParam().expected);
  // Single quotes make a TOML literal string, in which a backslash is an ordinary character; in
  // double quotes the "~\vault" case would be an escape sequence. The second load below overwrites
  // this document with the same value under the other key.
  const Settings storage = loaded("storage_dir = '" + value + "'\n");
  EXPECT_EQ(storage.storage_dir, expected);
  const Settings model = loaded("rag.local_model_dir = '" + value + "'\n");
  EXPECT_EQ(model.rag.local_model_dir, expected);
}

// Relative values start from the settings file's folder, not the current one, so "../shared" lands
// beside "cfg". "./a//b/../c/" must become "a/c" without the trailing slash, which path comparison
// would count as an extra empty element. "~" expands when it stands alone or before a slash or
// backslash; "~user" is an ordinary relative name.
INSTANTIATE_TEST_SUITE_P(
    Paths, LoaderDirectories,
    testing::Values(
        DirCase{.name = "Relative", .value = "data", .expected = "{cfg}/data"},
        DirCase{.name = "Parent", .value = "../shared", .expected = "{dir}/shared"},
        DirCase{.name = "DotsAndSlashes", .value = "./a//b/../c/", .expected = "{cfg}/a/c"},
        DirCase{.name = "Tilde", .value = "~", .expected = "{home}"},
        DirCase{.name = "TildeSlash", .value = "~/vault", .expected = "{home}/vault"},
        DirCase{.name = "TildeBackslash", .value = "~\\vault", .expected = "{home}/vault"},
        DirCase{.name = "TildeName", .value = "~user", .expected = "{cfg}/~user"},
        DirCase{.name = "Absolute", .value = "/srv/./x/../data", .expected = "/srv/data"}),
    test_support::case_name);

TEST_F(LoaderTest, EmptyDirectorySettings) {
  EXPECT_EQ(failure("storage_dir = ''\n"), "storage_dir must not be empty");
  // An empty local_model_dir names the settings file's own folder.
  EXPECT_EQ(loaded("rag.local_model_dir = ''\n").rag.local_model_dir, dir_ / "cfg");
}

TEST_F(LoaderTest, TildeWithoutHomeFolder) {
  unsetenv("HOME");
  EXPECT_EQ(failure("storage_dir = '~/x'\n"), "Cannot resolve the user home directory");
  EXPECT_EQ(failure("rag.local_model_dir = '~'\n"), "Cannot resolve the user home directory");
  // A "~" that is not at the start is a plain folder name, so this loads although HOME is unset.
  EXPECT_EQ(loaded("storage_dir = 'x/~'\n").storage_dir, dir_ / "cfg" / "x" / "~");
}

TEST_F(LoaderTest, RelativeSettingsPathResolvesAgainstTheCurrentFolder) {
  write("storage_dir = 'data'\n");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_ / "cfg");
  // The folder "sub" does not exist, so the system could not open this path as written. Loading
  // works because "sub/.." is removed from the text of the path before the file is opened.
  const auto result = load_settings("./sub/../config.toml", true);
  // The current folder is shared by the whole process, so it is put back before any assertion can
  // leave the test and before TearDown deletes the folder.
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result.value().path, config());
  EXPECT_EQ(result.value().settings.storage_dir, dir_ / "cfg" / "data");
}

TEST_F(LoaderTest, RelayUrlIsCheckedAndKeptAsWritten) {
  EXPECT_EQ(loaded("relay_url = 'WS://LocalHost:9/x?y#z'\n").relay_url, "WS://LocalHost:9/x?y#z");
  EXPECT_EQ(failure("relay_url = 'https://relay.example'\n"),
            "Relay requires wss (ws is permitted only on loopback)");
}

struct RelayCase {
  const char* url;
  const char* failure;  // nullptr: accepted
};

// Stands apart from LoaderTest because validate_relay_url takes a string and needs neither a file
// nor HOME.
class RelayUrl : public testing::TestWithParam<RelayCase> {};

TEST_P(RelayUrl, Check) {
  const auto result = validate_relay_url(GetParam().url);
  if (GetParam().failure == nullptr) {
    EXPECT_TRUE(result) << GetParam().url << " -> " << result.error().text();
    return;
  }
  ASSERT_FALSE(result) << GetParam().url;
  EXPECT_EQ(result.error().text(), GetParam().failure) << GetParam().url;
  // Only a parse failure carries a cause: the parser's error.
  EXPECT_EQ(result.error().cause() != nullptr,
            std::string(GetParam().failure) == "Invalid relay URL");
}

constexpr const char* kScheme = "Relay requires wss (ws is permitted only on loopback)";
constexpr const char* kCredentials = "Relay URL must not contain credentials";

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayUrl,
    testing::Values(RelayCase{.url = "wss://relay.example", .failure = nullptr},
                    RelayCase{.url = "wss://203.0.113.9:8443/path?q#f", .failure = nullptr},
                    RelayCase{.url = "WSS://Relay.Example", .failure = nullptr},
                    RelayCase{.url = "ws://localhost", .failure = nullptr},
                    RelayCase{.url = "ws://127.0.0.1:9000/relay", .failure = nullptr},
                    RelayCase{.url = "ws://[::1]:1/x", .failure = nullptr},
                    RelayCase{.url = "ws://[0:0:0:0:0:0:0:1]", .failure = nullptr},
                    RelayCase{.url = "ws://LOCALHOST", .failure = nullptr},
                    RelayCase{.url = "ws://127.1", .failure = nullptr},
                    RelayCase{.url = "ws://127.0.0.2", .failure = kScheme},
                    RelayCase{.url = "ws://localhost.", .failure = kScheme},
                    RelayCase{.url = "ws://[::ffff:127.0.0.1]", .failure = kScheme},
                    RelayCase{.url = "ws://relay.example", .failure = kScheme},
                    RelayCase{.url = "https://relay.example", .failure = kScheme},
                    RelayCase{.url = "http://localhost", .failure = kScheme},
                    RelayCase{.url = "wss://user@relay.example", .failure = kCredentials},
                    RelayCase{.url = "wss://:secret@relay.example", .failure = kCredentials},
                    RelayCase{.url = "ws://user:secret@localhost", .failure = kCredentials},
                    RelayCase{.url = "relay", .failure = "Invalid relay URL"},
                    RelayCase{.url = "wss://", .failure = "Invalid relay URL"},
                    RelayCase{.url = "wss://exa mple", .failure = "Invalid relay URL"},
                    RelayCase{.url = "", .failure = "Invalid relay URL"},
                    RelayCase{.url = "mailto:relay@example.com",
                              .failure = "Relay URL requires a host"},
                    RelayCase{.url = "foo://", .failure = "Relay URL requires a host"}));

TEST_F(LoaderTest, ChecksRunInTheirFixedOrder) {
  const std::string bad_storage = "storage_dir = ''\n";
  const std::string bad_relay = "relay_url = 'ws://relay.example'\n";
  const std::string duplicate_centers = "centers = [['a', 'https://a.example', '" + kKey +
                                        "'], ['a', 'https://b.example', '" + kKey + "']]\n";
  // Has to come last in a joined document: after the [rag] header, top-level keys such as centers
  // would be read as part of that table.
  const std::string bad_rag = "[rag]\nlocal_threads = 0\n";

  // Each document drops the fault reported before it, so the next check shows. The order is
  // storage_dir, relay_url, rag, centers, and finally the model folder, although centers stand
  // ahead of rag in the text.
  EXPECT_EQ(failure(bad_storage + bad_relay + duplicate_centers + bad_rag),
            "storage_dir must not be empty");
  EXPECT_EQ(failure(bad_relay + duplicate_centers + bad_rag), kScheme);

  // A rag failure is the DomainError itself, with no context on top.
  write(duplicate_centers + bad_rag);
  // Calls load_settings directly because failure() returns just the text, and here the domain
  // error and the cause matter too.
  auto result = load_settings(config(), true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "invalid RAG concurrency, token, timeout or retry setting");
  ASSERT_NE(result.error().domain(), nullptr);
  EXPECT_EQ(result.error().domain()->kind(), core::DomainError::Kind::Invalid);

  // A centers failure becomes plain text; the DomainError does not survive as a cause.
  write(duplicate_centers);
  result = load_settings(config(), true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Invalid centers configuration: duplicate center id");
  EXPECT_EQ(result.error().domain(), nullptr);
  EXPECT_EQ(result.error().cause(), nullptr);

  // The model folder is resolved last: its missing home folder loses to a centers fault.
  unsetenv("HOME");
  EXPECT_EQ(failure(duplicate_centers + "rag.local_model_dir = '~/m'\n"),
            "Invalid centers configuration: duplicate center id");
}

TEST_F(LoaderTest, CenterFaultIsShownAfterTheFixedPrefix) {
  // A single base64url character carries 6 bits, less than one byte, so the key cannot be decoded;
  // that detail is what follows the prefix.
  EXPECT_EQ(failure("centers = [['a', 'https://a.example', 'A']]\n"),
            "Invalid centers configuration: invalid encoding");
}

TEST_F(LoaderTest, FullFileLoadsAndLeavesTheFileUntouched) {
  // Centers are written here as tables with named fields, whereas the tests above use the
  // positional form of id, url and key. The top-level keys must precede the first table header.
  const std::string document =
      "storage_dir = 'data'\n"
      "relay_url = 'wss://relay.example/r'\n"
      "[desktop]\nport = 8080\nopen_browser = false\n"
      "[[centers]]\nid = 'main'\nurl = 'https://center.example'\npublic_key = '" +
      kKey +
      "'\nmode = 'saas'\n"
      "[rag]\nlocal_model_dir = '~/models'\n"
      "[rag.embedding]\nurl = 'https://models.example/v1'\nmodel = 'e'\ndimensions = 768\n";
  write(document);
  const auto before = fs::last_write_time(config());

  // The flag is false, yet from_file must be true: it reports that a file was found, not that one
  // was named.
  const auto first = load_settings(config(), false);
  ASSERT_TRUE(first) << first.error().text();
  const LoadedSettings& loaded_settings = first.value();
  EXPECT_TRUE(loaded_settings.from_file);
  EXPECT_EQ(loaded_settings.path, config());
  EXPECT_EQ(loaded_settings.settings.storage_dir, dir_ / "cfg" / "data");
  EXPECT_EQ(loaded_settings.settings.relay_url, "wss://relay.example/r");
  EXPECT_EQ(loaded_settings.settings.desktop, (DesktopSettings{8080, false}));
  ASSERT_EQ(loaded_settings.settings.centers.size(), 1u);
  EXPECT_EQ(loaded_settings.settings.centers[0].mode, CenterMode::saas);
  EXPECT_EQ(loaded_settings.settings.rag.local_model_dir, home_ / "models");
  ASSERT_TRUE(loaded_settings.settings.rag.embedding);
  EXPECT_EQ(loaded_settings.settings.rag.embedding->dimensions, 768u);

  // Stateless: a second call gives the same result; the file is only read.
  const auto second = load_settings(config(), false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value().settings, loaded_settings.settings);
  EXPECT_EQ(fs::last_write_time(config()), before);
  // Sized from the file as it is now, so added or removed bytes would show in the comparison as
  // well as changed ones. This backs up the time check, which could miss a write within the
  // clock's resolution.
  std::string content(fs::file_size(config()), '\0');
  std::ifstream(config(), std::ios::binary)
      .read(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_EQ(content, document);
}

}  // namespace
}  // namespace vellumar::tray::settings
