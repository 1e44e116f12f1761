/*
 * Tests the knowledge store against real files below a fake app's root. Most tests write a source
 * file, import it, and then check the three things an import changes: the copy in a category
 * folder, the entry in manifest.json and the line added to INDEX.md. The fixture's helpers wrap
 * these steps and report unexpected errors, while tests of failures call the `kn` functions
 * directly. Later groups install skill packs through the same store, compare the context bundle
 * text exactly, and run the commands through the dispatcher.
 */
#include "chats/knowledge.hpp"

#include <sys/stat.h>

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "host/command_table.hpp"
#include "host/dispatcher.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace kn = wrenly::knowledge;
using json = nlohmann::ordered_json;
using wrenly::testing::mode_of;
using wrenly::testing::slurp;
using wrenly::testing::spit;

// Expected byte for byte. `log_lines` also uses its length to skip the seed, so this text and the
// one the store writes have to change together.
const std::string kIndexSeed =
    "# Wrenly knowledge base\n\nUpload skills, agent briefs, and reference files so models stay "
    "customized.\n\n| Folder | Purpose |\n|--------|---------|\n| `skills/` | Reusable skill "
    "instructions (`.md`, `.txt`) |\n| `agents/` | Agent personas and knowledge |\n| "
    "`preferences/` | Auto-updated user preferences |\n| `uploads/` | General reference files |\n\n";
// The arrow takes three bytes in UTF-8, so the size of 194 checked below counts bytes, not
// characters.
const std::string kPrefsSeed =
    "# Wrenly user preferences\n\nAgents read and update this file to remember how you like to "
    "work.\n\n## Notes\n\n- Add preferences by using Settings \u2192 Knowledge, or let Wrenly "
    "learn from your chats.\n\n";

class KnowledgeTest : public ::testing::Test {
protected:
  // Spelled out instead of asking the store, so that a change of location fails the tests.
  fs::path root() const { return app.root() / "data" / "wrenly" / "knowledge"; }
  fs::path index() const { return root() / "INDEX.md"; }
  // The file is placed outside the knowledge folder, so importing it makes a real copy. Using the
  // same name again overwrites the earlier content.
  fs::path src(const std::string& name, std::string_view content = "x") {
    fs::path p = app.root() / "src" / name;
    spit(p, content);
    return p;
  }
  std::vector<kn::KnowledgeFileEntry> import(const std::vector<std::string>& paths,
                                             std::string_view category) {
    // The expectation does not stop the test. On an error the caller gets an empty list, and its
    // own size assertion ends the test before any element is used.
    auto r = kn::import_knowledge_files(app, paths, category);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(std::vector<kn::KnowledgeFileEntry>{});
  }
  kn::KnowledgeManifest manifest() {
    auto m = kn::load_manifest(root());
    EXPECT_TRUE(m.has_value()) << m.error();
    return m.value_or(kn::KnowledgeManifest{});
  }
  // Overwrites the whole manifest, so entries saved earlier are gone unless they are passed in
  // again. A failed assertion leaves only this helper, not the test that called it.
  void plant(const std::vector<kn::KnowledgeFileEntry>& entries) {
    kn::KnowledgeManifest m;
    m.files = entries;
    ASSERT_TRUE(kn::save_manifest(root(), m));
  }
  std::string bundle() {
    auto b = kn::get_agent_context_bundle(app);
    EXPECT_TRUE(b.has_value()) << b.error();
    return b.value_or("");
  }
  // The change-log lines appended to INDEX.md, without their time.
  std::vector<std::string> log_lines() {
    // INDEX.md must still begin with the seed. If the file is shorter, `substr` throws.
    std::string text = slurp(index()).substr(kIndexSeed.size());
    // An entry such as "\n- **17**: Removed `s.md`\n" yields "Removed `s.md`". Each match consumes
    // the newline on both sides, so two entries in a row are found only if each brings its own
    // pair.
    std::regex line("\n- \\*\\*\\d+\\*\\*: ([^\n]*)\n");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      out.push_back((*it)[1]);
    return out;
  }

  wrenly::testing::FakeApp app;
};

TEST_F(KnowledgeTest, InitCreatesFoldersAndSeedsOnlyWhenMissing) {
  auto r = kn::init_knowledge_store(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, root());
  for (auto c : kn::kCategories) EXPECT_TRUE(fs::is_directory(root() / c)) << c;
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(slurp(index()), kIndexSeed);
  EXPECT_EQ(kIndexSeed.size(), 342u);
  EXPECT_EQ(slurp(root() / "preferences" / "user-preferences.md"), kPrefsSeed);
  EXPECT_EQ(kPrefsSeed.size(), 194u);
  EXPECT_EQ(mode_of(index()), 0600u);
  // Setting up the store does not write a manifest; it first appears with a save.
  EXPECT_FALSE(fs::exists(root() / "manifest.json"));

  // Existing seeds are never rewritten; a removed one comes back from its seed.
  spit(index(), "my own index");
  fs::remove(root() / "preferences" / "user-preferences.md");
  ASSERT_TRUE(kn::init_knowledge_store(app));
  EXPECT_EQ(slurp(index()), "my own index");
  EXPECT_EQ(slurp(root() / "preferences" / "user-preferences.md"), kPrefsSeed);
}

TEST_F(KnowledgeTest, DanglingSeedLinkIsReplacedNotFollowed) {
  ASSERT_TRUE(kn::init_knowledge_store(app));
  // The target does not exist, so writing through the link would create a file outside the
  // knowledge folder. The checks require a regular file in the link's place and no file at the
  // target.
  const fs::path target = app.root() / "elsewhere.md";
  fs::remove(index());
  fs::create_symlink(target, index());
  ASSERT_TRUE(kn::init_knowledge_store(app));
  EXPECT_FALSE(fs::is_symlink(index()));
  EXPECT_EQ(slurp(index()), kIndexSeed);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(KnowledgeTest, InitFailures) {
  app.set_data_dir({});
  auto r = kn::init_knowledge_store(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "app data dir: no data directory");
  EXPECT_EQ(kn::get_knowledge_root(app).error(), "app data dir: no data directory");

  // The first app has no data folder any more, so the second failure needs its own. Here a regular
  // file occupies the name of a category folder, which makes both setup and listing fail.
  wrenly::testing::FakeApp other;
  spit(other.root() / "data" / "wrenly" / "knowledge" / "agents", "a file where a folder goes");
  EXPECT_FALSE(kn::init_knowledge_store(other));
  EXPECT_FALSE(kn::list_knowledge_files(other, std::nullopt));
}

TEST_F(KnowledgeTest, ImportNamesCategoriesAndLog) {
  struct Case {
    std::string file, category, stored, stored_category;
  };
  // Categories match exactly: "Skills" and the unknown "notes" both land in uploads. In names, a
  // space or bracket becomes one underscore each, so "my notes (v2).md" gives "my_notes__v2_.md".
  // Accented letters and Hindi vowel signs are kept. A name that is not valid UTF-8 is replaced as
  // a whole by "upload", losing its extension.
  const Case cases[] = {
      {"a.md", "Skills", "a.md", "uploads"},
      {"b.md", "notes", "b.md", "uploads"},
      {"c.md", "agents", "c.md", "agents"},
      {"my notes (v2).md", "skills", "my_notes__v2_.md", "skills"},
      {"r\u00e9sum\u00e9 \u00e9t\u00e9.txt", "skills", "r\u00e9sum\u00e9_\u00e9t\u00e9.txt", "skills"},
      {"\u0939\u093f\u0902\u0926\u0940.md", "skills", "\u0939\u093f\u0902\u0926\u0940.md", "skills"},
      {"bad\xff.md", "uploads", "upload", "uploads"},
  };
  std::vector<std::string> expected_log;
  for (const auto& c : cases) {
    auto got = import({src(c.file, "body").string()}, c.category);
    ASSERT_EQ(got.size(), 1u) << c.file;
    EXPECT_EQ(got[0].name, c.stored);
    EXPECT_EQ(got[0].category, c.stored_category);
    EXPECT_EQ(got[0].path, (root() / c.stored_category / c.stored).string());
    EXPECT_EQ(slurp(got[0].path), "body");
    // The log names the folder actually used, not the category asked for.
    expected_log.push_back("Imported 1 file(s) to `" + c.stored_category + "/`");
  }
  EXPECT_EQ(log_lines(), expected_log);
  EXPECT_EQ(manifest().files.size(), std::size(cases));
}

TEST_F(KnowledgeTest, ImportKeepsPermissionBitsAndSize) {
  fs::path s = src("tool.txt", "12345");
  ::chmod(s.c_str(), 0751);
  auto got = import({s.string()}, "uploads");
  ASSERT_EQ(got.size(), 1u);
  // A copy keeps the mode of its source, unlike INDEX.md and the manifest, which are created with
  // 0600.
  EXPECT_EQ(mode_of(got[0].path), 0751u);
  EXPECT_EQ(got[0].size_bytes, 5u);
  EXPECT_EQ(got[0].extension, "txt");
  EXPECT_TRUE(std::regex_match(got[0].updated_at, std::regex("[1-9][0-9]+")));
}

TEST_F(KnowledgeTest, ReimportKeepsIdAndMovesEntryLast) {
  fs::path a = src("a.md", "first");
  fs::path b = src("b.md");
  auto first = import({a.string(), b.string()}, "skills");
  // Changing the source between the imports separates the two effects: the id must survive while
  // the stored content becomes "second".
  spit(a, "second");
  auto again = import({a.string()}, "skills");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, first[0].id);
  // The list was a, b; importing a again takes its entry out and appends it, giving b, a. The id
  // is the one from the first import.
  auto m = manifest();
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].name, "b.md");
  EXPECT_EQ(m.files[1].id, first[0].id);
  EXPECT_EQ(slurp(again[0].path), "second");

  // The same source twice in one call: two results, one entry, a count of 2.
  auto twice = import({b.string(), b.string()}, "skills");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].id, twice[1].id);
  EXPECT_EQ(manifest().files.size(), 2u);
  EXPECT_EQ(log_lines().back(), "Imported 2 file(s) to `skills/`");
}

TEST_F(KnowledgeTest, ImportOfMissingSourcesSavesAndLogsZero) {
  // A source that does not exist is skipped without an error, and so is an empty path. The call
  // still saves a manifest and logs a count of zero.
  auto got = import({(app.root() / "nope.md").string(), ""}, "uploads");
  EXPECT_TRUE(got.empty());
  // Compared as exact text: two-space indentation and no newline at the end.
  EXPECT_EQ(slurp(root() / "manifest.json"), "{\n  \"version\": 1,\n  \"files\": []\n}");
  EXPECT_EQ(mode_of(root() / "manifest.json"), 0600u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Imported 0 file(s) to `uploads/`"});
}

TEST_F(KnowledgeTest, ImportFailsOnSourcesThatCannotBeCopied) {
  // A folder, a path through a regular file (not "absent": only ENOENT is), and a regular file
  // whose read fails. The first source is copied but stays unregistered, and nothing is logged.
  fs::path file = src("plain.txt");
  // `file / "x"` treats a regular file as a folder, which the system reports as ENOTDIR. That is
  // why it counts as a failure and not as a missing source to skip.
  const std::string bad_sources[] = {(app.root() / "src").string(), (file / "x").string(),
                                     "/proc/self/mem"};
  for (const auto& bad : bad_sources) {
    fs::path first = src("first.md", "one");
    auto r = kn::import_knowledge_files(app, {first.string(), bad}, "uploads");
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().empty());
    // The manifest and the log are written only after the whole list has been copied, so a late
    // failure leaves the first copy on disk with neither of them mentioning it.
    EXPECT_EQ(slurp(root() / "uploads" / "first.md"), "one");
    EXPECT_FALSE(fs::exists(root() / "manifest.json"));
    EXPECT_TRUE(log_lines().empty());
  }
  // No temporary copies are left behind.
  for (const auto& e : fs::directory_iterator(root() / "uploads"))
    EXPECT_EQ(e.path().filename(), "first.md");
}

TEST_F(KnowledgeTest, ImportOfAFileAlreadyInPlaceRegistersItUnchanged) {
  ASSERT_TRUE(kn::init_knowledge_store(app));
  // Source and destination are the same file here. Truncating the destination before reading would
  // leave it empty, so the content and the size of 7 bytes are both checked.
  const fs::path inside = root() / "skills" / "kept.md";
  spit(inside, "keep me");
  auto got = import({inside.string()}, "skills");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(slurp(inside), "keep me");
  EXPECT_EQ(got[0].size_bytes, 7u);
}

TEST_F(KnowledgeTest, ImportingUserPreferencesReplacesTheNotesFile) {
  auto got = import({src("user-preferences.md", "mine").string()}, "preferences");
  ASSERT_EQ(got.size(), 1u);
  // The import wins over the seed, and a later setup leaves it alone because seeds are written
  // only where the file is missing.
  EXPECT_EQ(slurp(root() / "preferences" / "user-preferences.md"), "mine");
}

TEST_F(KnowledgeTest, ListReadAndDelete) {
  auto s = import({src("s.md", "skill text").string()}, "skills");
  auto u = import({src("u.txt", "upload").string()}, "uploads");
  auto s2 = import({src("t.md").string()}, "skills");

  auto all = kn::list_knowledge_files(app, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  auto skills = kn::list_knowledge_files(app, std::string("skills"));
  // Filtering keeps the import order, although an upload was registered between the two skills.
  ASSERT_EQ(skills->size(), 2u);
  EXPECT_EQ((*skills)[0].name, "s.md");
  EXPECT_EQ((*skills)[1].name, "t.md");
  // Listing does not fall back as importing does: an unknown category gives an empty list, not the
  // uploads.
  EXPECT_TRUE(kn::list_knowledge_files(app, std::string("Skills"))->empty());

  EXPECT_EQ(kn::read_knowledge_file(app, s[0].id).value_or(""), "skill text");
  EXPECT_EQ(kn::read_knowledge_file(app, "nope").error(), "Unknown file id: nope");

  ASSERT_TRUE(kn::delete_knowledge_file(app, s[0].id));
  EXPECT_FALSE(fs::exists(s[0].path));
  EXPECT_EQ(log_lines().back(), "Removed `s.md`");
  auto left = kn::list_knowledge_files(app, std::nullopt);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].id, u[0].id);

  // A file already gone is no failure; an unknown id is.
  fs::remove(u[0].path);
  EXPECT_TRUE(kn::delete_knowledge_file(app, u[0].id));
  // The deletion just above removed the entry although its file was already gone, so the same id
  // is now unknown. Only t.md is left.
  EXPECT_EQ(kn::delete_knowledge_file(app, u[0].id).error(), "Unknown file id: " + u[0].id);
  EXPECT_EQ(manifest().files.size(), 1u);
}

TEST_F(KnowledgeTest, ReadRefusesInvalidUtf8AndNonRegularFiles) {
  // Importing copies bytes without looking at them; the text check comes when the file is read.
  auto e = import({src("bin.txt", "ok\xff\xfe").string()}, "uploads");
  EXPECT_FALSE(kn::read_knowledge_file(app, e[0].id));

  // A FIFO registered in the folder must not block the command.
  const fs::path fifo = root() / "uploads" / "pipe.txt";
  // Opening a FIFO for reading normally waits for a writer. None ever comes in this test, so a
  // plain open would hang it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto m = manifest();
  // Registering changes only the manifest in memory, so it has to be saved before the commands can
  // see the entry.
  auto entry = kn::register_file(m, "uploads", fifo);
  ASSERT_TRUE(kn::save_manifest(root(), m));
  EXPECT_FALSE(kn::read_knowledge_file(app, entry.id));
  EXPECT_NE(bundle().find("## Category: uploads\n\n"), std::string::npos);
}

TEST_F(KnowledgeTest, EntriesPointingOutsideAreNeitherReadInlinedNorDeleted) {
  ASSERT_TRUE(kn::init_knowledge_store(app));
  const fs::path outside = app.root() / "secret.md";
  spit(outside, "SECRET");
  const fs::path link = root() / "skills" / "link.md";
  fs::create_symlink(outside, link);

  kn::KnowledgeManifest m;
  // Three ways out of the folder: a direct outside path, a link inside that points outside, and a
  // path with "..". The root is data/wrenly/knowledge below the app's root, so three steps up lead
  // back to that root, where secret.md lies. `m` is only a scratch manifest; the returned entries
  // are what gets saved.
  std::vector<kn::KnowledgeFileEntry> planted = {
      kn::register_file(m, "skills", outside),
      kn::register_file(m, "skills", link),
      kn::register_file(m, "skills", root() / ".." / ".." / ".." / "secret.md"),
  };
  plant(planted);
  for (const auto& e : planted) {
    auto r = kn::read_knowledge_file(app, e.id);
    ASSERT_FALSE(r) << e.path;
    EXPECT_EQ(r.error(), "File is outside the knowledge folder: " + e.path);
  }
  EXPECT_EQ(bundle().find("SECRET"), std::string::npos);
  // Deleting such an entry succeeds, so a bad entry can be got rid of, but it removes only the
  // record: the outside file keeps its content.
  for (const auto& e : planted) EXPECT_TRUE(kn::delete_knowledge_file(app, e.id)) << e.path;
  EXPECT_EQ(slurp(outside), "SECRET");
  EXPECT_TRUE(manifest().files.empty());
}

TEST_F(KnowledgeTest, ManifestReadingRules) {
  ASSERT_TRUE(kn::init_knowledge_store(app));
  const std::string entry =
      R"({"id":"uploads-1","name":"a.md","category":"uploads","path":"/p/a.md","size_bytes":3,"updated_at":"9","extension":"md"})";
  struct Case {
    std::string text;
    bool ok;
  };
  // The version must fit 32 unsigned bits: 7 passes, while -1 and 4294967296, one past the largest
  // value, do not. An entry may be an object or an array of its seven fields in order; six fields,
  // a negative size or a number for `updated_at` are refused. Unknown keys are ignored, but both
  // top-level keys must be present.
  const Case cases[] = {
      {R"({"version":1,"files":[]})", true},
      {R"({"version":7,"files":[)" + entry + R"(],"extra":true})", true},
      {R"({"version":1,"files":[["uploads-1","a.md","uploads","/p/a.md",3,"9","md"]]})", true},
      {R"({"files":[]})", false},
      {R"({"version":1})", false},
      {R"({"version":-1,"files":[]})", false},
      {R"({"version":4294967296,"files":[]})", false},
      {R"({"version":1,"files":[{"id":"x"}]})", false},
      {R"({"version":1,"files":[["uploads-1","a.md","uploads","/p/a.md",3,"9"]]})", false},
      {R"({"version":1,"files":[["uploads-1","a.md","uploads","/p/a.md",-3,"9","md"]]})", false},
      {R"({"version":1,"files":[["uploads-1","a.md","uploads","/p/a.md",3,9,"md"]]})", false},
      {"", false},
      {"{\"version\":1,\"files\":[\xff]}", false},
  };
  for (const auto& c : cases) {
    auto m = kn::parse_manifest(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text;
  }

  // A damaged manifest fails the commands that read it and stays as it was.
  spit(root() / "manifest.json", R"({"files":[]})");
  EXPECT_FALSE(kn::list_knowledge_files(app, std::nullopt));
  EXPECT_FALSE(kn::import_knowledge_files(app, {src("a.md").string()}, "skills"));
  EXPECT_FALSE(kn::get_agent_context_bundle(app));
  // A failed import must not write a fresh manifest over the damaged one, since that would lose
  // whatever could still be recovered from it.
  EXPECT_EQ(slurp(root() / "manifest.json"), R"({"files":[]})");
  // These two do not depend on the manifest, so they keep working while it is damaged.
  EXPECT_TRUE(kn::get_knowledge_root(app));
  EXPECT_TRUE(kn::append_user_preference(app, "still works", std::nullopt));

  // An extra key is dropped by the next save; the version is kept.
  spit(root() / "manifest.json", R"({"version":7,"extra":1,"files":[)" + entry + "]}");
  ASSERT_TRUE(kn::import_knowledge_files(app, {}, "uploads"));
  EXPECT_EQ(slurp(root() / "manifest.json"),
            "{\n  \"version\": 7,\n  \"files\": [\n    {\n      \"id\": \"uploads-1\",\n"
            "      \"name\": \"a.md\",\n      \"category\": \"uploads\",\n"
            "      \"path\": \"/p/a.md\",\n      \"size_bytes\": 3,\n      \"updated_at\": \"9\",\n"
            "      \"extension\": \"md\"\n    }\n  ]\n}");
}

TEST_F(KnowledgeTest, RegisterFileNamesAndExtensions) {
  struct Case {
    std::string file, extension;
  };
  // The extension is what follows the last dot, in lower case, also beyond ASCII. A name whose
  // only dot comes first has none, and a final dot gives an empty one.
  const Case cases[] = {{".bashrc", ""}, {"A.TXT", "txt"}, {"a.b.C", "c"}, {"noext", ""},
                        {"a.", ""},      {"x.\u00c9T\u00c9", "\u00e9t\u00e9"}};
  kn::KnowledgeManifest m;
  for (const auto& c : cases) {
    auto e = kn::register_file(m, "uploads", app.root() / c.file);
    EXPECT_EQ(e.name, c.file);
    EXPECT_EQ(e.extension, c.extension) << c.file;
    // None of these files exist; registering records a size of 0 instead of failing.
    EXPECT_EQ(e.size_bytes, 0u);
  }
  // Invalid UTF-8 is handled differently by field, as the manifest has to stay valid text: the
  // name becomes "file", the extension is empty, and in the path only the bad byte turns into the
  // replacement character.
  auto odd = kn::register_file(m, "uploads", app.root() / "bad\xff.md");
  EXPECT_EQ(odd.name, "file");
  EXPECT_EQ(odd.extension, "");
  EXPECT_EQ(odd.path, (app.root() / "bad").string() + "\uFFFD.md");
}

TEST_F(KnowledgeTest, AppendUserPreference) {
  ASSERT_TRUE(kn::append_user_preference(app, "Use tabs.", std::nullopt));
  // An empty note is accepted and still gets its heading. Without a source, as in the call before,
  // the heading says "user".
  ASSERT_TRUE(kn::append_user_preference(app, "", std::string("settings")));
  const std::string text = slurp(root() / "preferences" / "user-preferences.md");
  ASSERT_EQ(text.substr(0, kPrefsSeed.size()), kPrefsSeed);
  EXPECT_TRUE(std::regex_match(text.substr(kPrefsSeed.size()),
                               std::regex("\n### \\d+ \\(user\\)\n\nUse tabs\\.\n"
                                          "\n### \\d+ \\(settings\\)\n\n\n")));
  // The change log records where a note came from but not its text.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Preference note added (user)",
                                                   "Preference note added (settings)"}));
}

// ---- skill packs ----

class SkillPackTest : public KnowledgeTest {
protected:
  fs::path packs() const { return app.root() / "packs" / "skill-packs"; }
  void pack(const std::string& folder, const std::string& pack_json,
            const std::vector<std::string>& files = {}) {
    // An empty `pack_json` builds a folder without a pack.json. The folder is created explicitly,
    // so it exists even when no files are given either. Each skill's content names its file, which
    // lets a test tell which source a copy came from.
    if (!pack_json.empty()) spit(packs() / folder / "pack.json", pack_json);
    fs::create_directories(packs() / folder);
    for (const auto& f : files) spit(packs() / folder / f, "skill " + f);
  }
  static std::string meta(const std::string& id, const std::string& name) {
    return json{{"id", id}, {"name", name}, {"description", "d"}}.dump();
  }
};

TEST_F(SkillPackTest, ListSortsByNameBytesAndCountsAnyCaseMd) {
  pack("b-pack", meta("b-pack", "Writing"), {"one.md", "TWO.MD", "notes.txt"});
  pack("a-pack", meta("a-pack", "coding"), {"x.md"});
  pack("no-json", "", {"y.md"});
  pack("no-desc", R"({"id":"no-desc","name":"N"})", {"z.md"});
  // A folder whose name ends in .md is counted as a skill, and the linked pack below must not
  // appear as a third pack.
  fs::create_directories(packs() / "a-pack" / "sub.md");
  fs::create_directory_symlink(packs() / "a-pack", packs() / "linked");

  auto list = kn::list_skill_packs(packs());
  ASSERT_TRUE(list) << list.error();
  // The packs with a missing or incomplete pack.json are left out without failing the list.
  // Sorting compares bytes, so "Writing" comes before "coding": capital W is 0x57 and small c is
  // 0x63.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Writing");
  // one.md and TWO.MD count; notes.txt does not.
  EXPECT_EQ((*list)[0].skill_count, 2u);
  EXPECT_EQ((*list)[1].name, "coding");
  EXPECT_EQ((*list)[1].skill_count, 2u);  // a folder named like a skill counts too
  EXPECT_EQ(kn::to_json((*list)[0]),
            (json{{"id", "b-pack"}, {"name", "Writing"}, {"description", "d"}, {"skillCount", 2}}));

  // Installing a pack that the list skipped does report why. The prefix separates a pack.json that
  // cannot be read from one that is read but lacks a field.
  auto no_json = kn::install_skill_pack(app, packs(), "no-json");
  ASSERT_FALSE(no_json);
  EXPECT_TRUE(no_json.error().starts_with("pack.json: ")) << no_json.error();
  auto no_desc = kn::install_skill_pack(app, packs(), "no-desc");
  ASSERT_FALSE(no_desc);
  EXPECT_TRUE(no_desc.error().starts_with("Invalid pack.json: ")) << no_desc.error();
  EXPECT_EQ(kn::install_skill_pack(app, packs(), "missing").error(), "Skill pack not found: missing");
}

TEST_F(SkillPackTest, InstallCopiesLowercaseMarkdownOnly) {
  pack("b-pack", meta("b-pack", "Writing"), {"one.md", "TWO.MD", "notes.txt", "my skill.md"});
  fs::create_directories(packs() / "b-pack" / "folder.md");
  // The target is never created, so the link is dead. The install must pass over it, and over the
  // folder named like a skill, without failing.
  fs::create_symlink(packs() / "nowhere.md", packs() / "b-pack" / "dead.md");
  auto got = kn::install_skill_pack(app, packs(), "b-pack");
  ASSERT_TRUE(got) << got.error();
  // Names are collected in a set because the order in which a directory is read is not fixed.
  std::set<std::string> names;
  for (const auto& e : *got) {
    names.insert(e.name);
    EXPECT_EQ(e.category, "skills");
  }
  // TWO.MD is missing here although listing counts such names, so the listed count can be higher
  // than the number installed. The log line gives the installed number.
  EXPECT_EQ(names, (std::set<std::string>{"one.md", "my_skill.md"}));
  EXPECT_EQ(slurp(root() / "skills" / "my_skill.md"), "skill my skill.md");
  EXPECT_EQ(log_lines().back(), "Installed skill pack `Writing` (2 skills)");

  // A reinstall keeps the ids and moves the entries after a later import.
  import({src("other.md").string()}, "skills");
  auto again = kn::install_skill_pack(app, packs(), "b-pack");
  ASSERT_TRUE(again);
  auto m = manifest();
  // Two skills and other.md make three entries. The reinstall took its two out and appended them
  // again, which leaves other.md first.
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[0].name, "other.md");
  std::set<std::string> ids_before, ids_after;
  for (const auto& e : *got) ids_before.insert(e.id);
  for (const auto& e : *again) ids_after.insert(e.id);
  EXPECT_EQ(ids_before, ids_after);
}

TEST_F(SkillPackTest, InvalidIdsAndMissingRoot) {
  // Any ".." is refused, even inside a plain name such as "a..b", as are both kinds of slash.
  for (std::string id : {"", "../x", "a/b", "a\\b", "a..b"}) {
    EXPECT_EQ(kn::install_skill_pack(app, packs(), id).error(), "Invalid skill pack id.") << id;
    // With no packs folder at all the answer is still the invalid id, so the id is checked first.
    EXPECT_EQ(kn::install_skill_pack(app, std::nullopt, id).error(), "Invalid skill pack id.");
  }
  EXPECT_FALSE(fs::exists(root()));  // rejected before any file access
  EXPECT_EQ(kn::install_skill_pack(app, std::nullopt, "x").error(), "Skill packs not bundled.");
  EXPECT_EQ(kn::list_skill_packs(std::nullopt).error(), "Skill packs not bundled.");
}

TEST_F(SkillPackTest, RootLookupPrefersTheResourceFolder) {
  const fs::path res = app.root() / "res";
  const fs::path tree = app.root() / "tree";
  // Neither folder exists yet. The steps below build up one state after another, so their order
  // matters.
  EXPECT_EQ(kn::find_skill_packs_root(res, tree), std::nullopt);
  fs::create_directories(tree / "skill-packs");
  EXPECT_EQ(kn::find_skill_packs_root(res, tree), tree / "skill-packs");
  EXPECT_EQ(kn::find_skill_packs_root({}, tree), tree / "skill-packs");
  // A regular file with the right name does not count, and the search goes on to the build tree.
  spit(res / "skill-packs", "not a folder");
  EXPECT_EQ(kn::find_skill_packs_root(res, tree), tree / "skill-packs");
  fs::remove(res / "skill-packs");
  fs::create_directories(res / "skill-packs");
  EXPECT_EQ(kn::find_skill_packs_root(res, tree), res / "skill-packs");
}

TEST_F(SkillPackTest, ShippedPacksInstallWhatTheyAnnounceAndFitThePrompt) {
  // With no resource folder the build tree's packs are found.
  auto root_dir = kn::skill_packs_root(app);
  ASSERT_TRUE(root_dir.has_value());
  auto list = kn::list_skill_packs(root_dir);
  ASSERT_TRUE(list) << list.error();
  ASSERT_GE(list->size(), 2u);
  std::size_t total = 0;
  for (const auto& p : *list) {
    EXPECT_TRUE(fs::is_directory(*root_dir / p.id)) << p.id;
    EXPECT_FALSE(p.description.empty());
    auto got = kn::install_skill_pack(app, root_dir, p.id);
    ASSERT_TRUE(got) << got.error();
    // The announced count includes upper-case extensions and folders, which installing skips.
    // Shipped packs therefore need plain files with a lower-case .md ending, or this check fails.
    EXPECT_EQ(got->size(), p.skill_count) << p.id;
    total += p.skill_count;
  }
  // Unique file names across packs: nothing overwrote another pack's skill.
  EXPECT_EQ(manifest().files.size(), total);

  // Every shipped skill reaches the part of the bundle that the page keeps (12,000 characters).
  std::string b = bundle();
  std::size_t chars = 0;
  // Counts characters, not bytes: in UTF-8 a byte of the form 10xxxxxx continues a character, so
  // only the others are counted. An "é", bytes C3 A9, adds 1.
  for (unsigned char c : b) chars += (c & 0xC0) != 0x80;
  EXPECT_LT(chars, 12000u);
  for (const auto& e : manifest().files) EXPECT_NE(b.find("### " + e.name + "\n\n"), std::string::npos);
}

// ---- context bundle ----

TEST_F(KnowledgeTest, BundleOfAFreshStore) {
  // Building the bundle sets up the store by itself. Without entries there is no category section,
  // and the text ends after the second separator.
  EXPECT_EQ(bundle(), "# Wrenly agent context bundle\n\n" + kIndexSeed + "\n\n---\n\n" +
                          "## User preferences\n\n" + kPrefsSeed + "\n\n---\n\n");
}

TEST_F(KnowledgeTest, BundleSectionsByCategory) {
  ASSERT_TRUE(kn::init_knowledge_store(app));
  const std::string head = bundle();
  // Imported first yet expected near the end, which shows that sections follow category order and
  // not import order.
  auto json_file = import({src("data.json", std::string(2048, 'j')).string()}, "uploads");
  import({src("notes.markdown", "not inlined").string()}, "uploads");
  import({src("A.MD", "Upper.").string()}, "skills");
  import({src("a.md", "Use tabs.").string()}, "skills");
  auto gone = import({src("gone.txt", "lost").string()}, "agents");
  // The entry stays in the manifest while its file is gone. The agents section therefore keeps its
  // heading but has nothing under it.
  fs::remove(gone[0].path);
  auto m = manifest();
  // Copies the data.json entry under a category the store does not know. It must appear nowhere in
  // the bundle and must not cause an error.
  m.files.push_back(m.files[0]);
  m.files.back().category = "misc";
  m.files.back().id = "misc-1";
  ASSERT_TRUE(kn::save_manifest(root(), m));

  // The change log grew by the imports; the sections follow in category order.
  const std::string got = bundle();
  const std::string index_now = slurp(index());
  // Markdown is inlined whatever the case of its extension, while .json and .markdown files are
  // only listed with their size: "not inlined" is 11 bytes.
  const std::string expected_tail =
      "## Category: skills\n\n### A.MD\n\nUpper.\n\n### a.md\n\nUse tabs.\n\n"
      "## Category: agents\n\n"
      "## Category: uploads\n\n- data.json (2048 bytes)\n- notes.markdown (11 bytes)\n";
  EXPECT_EQ(got, "# Wrenly agent context bundle\n\n" + index_now + "\n\n---\n\n" +
                     "## User preferences\n\n" + kPrefsSeed + "\n\n---\n\n" + expected_tail);
  EXPECT_EQ(head.find("Category"), std::string::npos);
}

TEST_F(KnowledgeTest, BundleFailsOnAnIndexThatIsNotUtf8) {
  ASSERT_TRUE(kn::init_knowledge_store(app));
  // C3 opens a two-byte character, but 28 cannot continue one, so the index is not valid UTF-8.
  // The index is a required part of the bundle, so the whole call fails.
  spit(index(), "bad \xc3\x28 index");
  EXPECT_FALSE(kn::get_agent_context_bundle(app));
  // A registered file that is not UTF-8 is only left out.
  spit(index(), "ok");
  import({src("bad.md", "\xff").string()}, "skills");
  EXPECT_EQ(bundle().find("### bad.md"), std::string::npos);
}

TEST_F(KnowledgeTest, BundleReadsLargeFilesOnlyUpToWhatThePageKeeps) {
  // A 4 GiB sparse text file registered in place: the bundle takes its first 48,000 bytes,
  // dropping the character that the cut splits, instead of reading it whole.
  ASSERT_TRUE(kn::init_knowledge_store(app));
  const fs::path big = root() / "uploads" / "big.txt";
  // 47,999 letters plus the two bytes of "é" make 48,001. A cut after 48,000 keeps only the first
  // half of "é", so the text expected in the bundle is the 47,999 letters.
  std::string head(47999, 'a');
  head += "\u00e9";  // bytes 47,999 and 48,000: split by the cut
  spit(big, head);
  // `ull` is needed because shifting a plain 4 by 30 overflows a 32-bit int. Growing the file this
  // way leaves a hole on file systems that support it, so no 4 GiB are written.
  fs::resize_file(big, 4ull << 30);
  auto e = import({big.string()}, "uploads");
  ASSERT_EQ(e.size(), 1u);
  ASSERT_EQ(e[0].size_bytes, 4ull << 30);
  const std::string b = bundle();
  const std::string block = "### big.txt\n\n" + std::string(47999, 'a') + "\n\n";
  // Guards the subtraction below: the sizes are unsigned, so a shorter bundle would wrap to a huge
  // offset.
  ASSERT_GE(b.size(), block.size());
  EXPECT_EQ(b.substr(b.size() - block.size()), block);
}

// ---- command table ----

TEST_F(KnowledgeTest, CommandsDecodeTheirKeys) {
  wrenly::host::CommandTable table;
  kn::register_commands(table);
  EXPECT_EQ(table.size(), 9u);
  for (const char* name : {"append_user_preference", "delete_knowledge_file",
                           "get_agent_context_bundle", "get_knowledge_root",
                           "import_knowledge_files", "install_skill_pack", "list_knowledge_files",
                           "list_skill_packs", "read_knowledge_file"}) {
    const auto* spec = table.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
  }
  // Runs a command as the host would and returns its answer as a success flag and a value. The
  // responder writes into the local `out`, which works only because `run_now` answers before it
  // returns. Without an answer the pair stays false and null.
  auto call = [&](const char* name, json args) {
    std::pair<bool, json> out;
    wrenly::host::Responder responder([&](bool ok, json v) { out = {ok, std::move(v)}; });
    wrenly::host::Dispatcher::run_now(*table.find(name), app, {std::move(args), false}, responder);
    return out;
  };
  auto imported = call("import_knowledge_files",
                       {{"sourcePaths", {src("a.md", "hi").string()}}, {"category", "skills"}});
  ASSERT_TRUE(imported.first) << imported.second;
  ASSERT_EQ(imported.second.size(), 1u);
  const json& entry = imported.second[0];
  // The ordered JSON type keeps insertion order, so this checks the sequence of the fields as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "category", "path", "size_bytes",
                                            "updated_at", "extension"}));
  EXPECT_EQ(entry["name"], "a.md");
  EXPECT_TRUE(entry["updated_at"].is_string());
  EXPECT_TRUE(entry["size_bytes"].is_number_unsigned());
  // A null category decodes as absent, so the list is not filtered.
  EXPECT_EQ(call("list_knowledge_files", {{"category", nullptr}}).second.size(), 1u);
  EXPECT_EQ(call("read_knowledge_file", {{"id", entry["id"]}}).second, "hi");
  // The source may be left out. A command with nothing to return answers with null, which the
  // success flag tells apart from an error.
  EXPECT_EQ(call("append_user_preference", {{"note", "n"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("delete_knowledge_file", {{"id", "x"}}),
            std::make_pair(false, json("Unknown file id: x")));
  EXPECT_EQ(call("get_knowledge_root", json::object()).second, root().string());
  EXPECT_FALSE(call("install_skill_pack", {{"packId", "../x"}}).first);
  EXPECT_TRUE(call("list_skill_packs", json::object()).second.is_array());
  EXPECT_TRUE(call("get_agent_context_bundle", json::object()).second.is_string());
  // A missing argument is caught while decoding, before the handler runs, and the key appears in
  // the message as the page spells it, `packId`.
  auto missing = call("install_skill_pack", json::object());
  EXPECT_FALSE(missing.first);
  EXPECT_EQ(missing.second,
            "invalid args `packId` for command `install_skill_pack`: command install_skill_pack "
            "missing required key packId");
}

}  // namespace
