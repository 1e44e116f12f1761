/*
 * Follows a chat attachment through its life: picked files are copied into a staging folder,
 * turned into a text block for the prompt, and deleted again. Staging returns an id, a cleaned
 * name and the path of the copy, and that path is what formatting and removal take. The fixture
 * keeps source files and staging folder under one FakeApp root. The last test runs the same three
 * operations through the command table with JSON arguments.
 */
#include "chats/attachments.hpp"

#include <sys/stat.h>


#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "host/command_table.hpp"
#include "host/dispatcher.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace at = wrenly::attachments;
using json = nlohmann::ordered_json;
using wrenly::testing::slurp;
using wrenly::testing::spit;

class AttachmentsTest : public ::testing::Test {
protected:
  fs::path staging() const { return app.root() / "data" / "wrenly" / "chat-staging"; }
  std::string src(const std::string& rel, std::string_view content) {
    fs::path p = app.root() / "src" / rel;
    spit(p, content);
    return p.string();
  }
  // The error text is streamed only when the check fails, so error() is not called on a successful
  // result. The empty fallback lets a failing test go on to its own size checks.
  std::vector<at::ChatAttachment> stage(const std::vector<std::string>& paths) {
    auto r = at::stage_chat_attachments(app, paths);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(std::vector<at::ChatAttachment>{});
  }
  std::string format(const std::vector<std::string>& paths) {
    auto r = at::format_attachments_for_prompt(paths);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
  }

  wrenly::testing::FakeApp app;
};

TEST_F(AttachmentsTest, StageSkipsMissingPathsButCountsTheirIndex) {
  auto got = stage({(app.root() / "missing").string(), src("a b.txt", "hello")});
  ASSERT_EQ(got.size(), 1u);
  // The id joins the position in the request with the size in bytes: the missing path held
  // position 0, so "hello" at position 1 gives "1_5".
  EXPECT_EQ(got[0].id, "1_5");
  EXPECT_EQ(got[0].name, "a_b.txt");
  EXPECT_EQ(got[0].path, (staging() / "1_5_a_b.txt").string());
  EXPECT_EQ(got[0].mime, "text/plain");
  EXPECT_EQ(got[0].kind, "text");
  EXPECT_EQ(got[0].size_bytes, 5u);
  EXPECT_EQ(slurp(got[0].path), "hello");
  struct stat st{};
  ASSERT_EQ(::stat(got[0].path.c_str(), &st), 0);
  // The mask drops the file type bits. Copies and their folder must be open to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(staging().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(at::to_json(got[0]), (json{{"id", "1_5"}, {"name", "a_b.txt"}, {"path", got[0].path},
                                       {"mime", "text/plain"}, {"kind", "text"}, {"sizeBytes", 5}}));

  // A link to a file is staged as a copy of the file under the link's name.
  const fs::path link = app.root() / "src" / "link.md";
  fs::create_symlink(app.root() / "src" / "a b.txt", link);
  auto linked = stage({link.string()});
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0].name, "link.md");
  EXPECT_FALSE(fs::is_symlink(linked[0].path));
  EXPECT_EQ(slurp(linked[0].path), "hello");
}

TEST_F(AttachmentsTest, StageLimitsAndEmptyInput) {
  EXPECT_TRUE(stage({}).empty());
  EXPECT_FALSE(fs::exists(staging()));
  // None of these paths exists, so the limit counts requested paths rather than files found, and
  // it applies before the folder is made.
  std::vector<std::string> eleven(11, (app.root() / "missing").string());
  auto r = at::stage_chat_attachments(app, eleven);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Attach at most 10 files at once.");
  EXPECT_FALSE(fs::exists(staging()));

  app.set_data_dir({});
  EXPECT_EQ(at::stage_chat_attachments(app, {"/x"}).error(), "app data dir: no data directory");
}

TEST_F(AttachmentsTest, StageNamesAndKinds) {
  const fs::path fifo = app.root() / "src" / "pipe.txt";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The folder and the FIFO at positions 3 and 4 are skipped, so the ids jump from 2 to 5. An
  // accented letter of two bytes becomes one underscore. A name that is not valid UTF-8 is
  // replaced whole by "file_" and its position, and loses its text type along with the extension.
  auto got = stage({src("Photo.JPG", "j"), src("r\u00e9sum\u00e9.pdf", "p"), src("archive.tar.gz", "g"),
                    (app.root() / "src").string(), fifo.string(), src("notes.MARKDOWN", "m"),
                    src("odd\xff.txt", "o"), src(".env", "e")});
  ASSERT_EQ(got.size(), 6u);
  struct Want {
    std::string id, name, mime, kind;
  };
  const Want want[] = {
      {"0_1", "Photo.JPG", "image/jpeg", "image"},
      {"1_1", "r_sum_.pdf", "application/pdf", "file"},
      {"2_1", "archive.tar.gz", "application/octet-stream", "file"},
      {"5_1", "notes.MARKDOWN", "text/plain", "text"},
      {"6_1", "file_6", "application/octet-stream", "file"},
      {"7_1", ".env", "application/octet-stream", "file"},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].mime, want[i].mime) << want[i].name;
    EXPECT_EQ(got[i].kind, want[i].kind) << want[i].name;
  }
}

TEST_F(AttachmentsTest, PicksNeverShareAStagedCopyOrAnId) {
  // Two equal-size files with one name, picked one after the other, and one file picked twice.
  auto first = stage({src("one/notes.txt", std::string(120, '1'))});
  // Position and size equal those of the first pick, so both ask for "0_120"; the later one gets a
  // suffix, counted from 2.
  auto second = stage({src("two/notes.txt", std::string(120, '2'))});
  auto third = stage({(app.root() / "src" / "two" / "notes.txt").string()});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(first[0].id, "0_120");
  EXPECT_EQ(second[0].id, "0_120-2");
  EXPECT_EQ(third[0].id, "0_120-3");
  EXPECT_EQ(second[0].path, (staging() / "0_120-2_notes.txt").string());
  EXPECT_EQ(slurp(first[0].path), std::string(120, '1'));
  EXPECT_EQ(slurp(second[0].path), std::string(120, '2'));

  // An id stays taken while its copy exists, even for another name; a removed one is free again.
  auto other = stage({src("x.md", std::string(120, 'x'))});
  EXPECT_EQ(other[0].id, "0_120-4");
  at::remove_staged_attachments(app, {first[0].path});
  EXPECT_TRUE(fs::exists(second[0].path));
  // The plain id is tried before the suffixed ones: with the first copy gone, "0_120" is given out
  // again although "-2" to "-4" are still taken.
  EXPECT_EQ(stage({src("y.md", std::string(120, 'y'))})[0].id, "0_120");
}

TEST_F(AttachmentsTest, CopyFailureNamesTheFileAndKeepsEarlierCopies) {
  // On Linux /proc/self/mem looks like a regular file, but reading from its start fails. It
  // therefore gets past the check that skips folders and FIFOs and breaks during the copy.
  auto r = at::stage_chat_attachments(app, {src("ok.txt", "ok"), "/proc/self/mem"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to copy mem: ")) << r.error();
  EXPECT_EQ(slurp(staging() / "0_2_ok.txt"), "ok");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(staging())) files += !e.path().filename().empty();
  EXPECT_EQ(files, 1u);  // no temporary copy left behind
}

TEST_F(AttachmentsTest, FormatTextImageAndBinaryParts) {
  const fs::path dir = app.root() / "st";
  spit(dir / "0_5_a.txt", "hello");
  EXPECT_EQ(format({(dir / "0_5_a.txt").string()}),
            "--- Attached files ---\n\n### 0_5_a.txt (text/plain, 0.0 KB)\n```\nhello\n```\n\n"
            "--- End attachments ---");

  spit(dir / "p.png", std::string(2048, 'p'));
  spit(dir / "d.pdf", std::string(1280, 'd'));
  spit(dir / "bad.json", "{\xff}");
  // The missing path leaves no trace in the block. Text types, JSON included, are inlined, while
  // the image and the PDF get only a note.
  EXPECT_EQ(format({(dir / "p.png").string(), (dir / "missing.txt").string(),
                    (dir / "d.pdf").string(), (dir / "bad.json").string()}),
            "--- Attached files ---\n"
            "\n### p.png (image/png, 2.0 KB)\n[Image attached \u2014 describe or analyze based on "
            "the user's message; vision may be limited on this model.]\n"
            "\n### d.pdf (application/pdf, 1.2 KB)\n[Binary file attached \u2014 content not "
            "inlined.]\n"
            "\n### bad.json (application/json, 0.0 KB)\n```\n{\uFFFD}\n```\n"
            "\n--- End attachments ---");

  // No paths at all give an empty string, while a list whose files are all gone still gives the
  // header and footer.
  EXPECT_EQ(format({}), "");
  EXPECT_EQ(format({(dir / "gone").string()}), "--- Attached files ---\n\n--- End attachments ---");
}

TEST_F(AttachmentsTest, FormatCutsTextAt48000Bytes) {
  const fs::path dir = app.root() / "st";
  // In the third case the accented letter starts at offset 47,999, so the cut keeps just its first
  // byte. Repair comes after the cut and may lengthen the body: 47,999 + 3 = 48,002 bytes before
  // the note.
  struct Case {
    std::string content, body;
  };
  const std::string note = "\n\u2026(file truncated)";
  const Case cases[] = {
      {std::string(48000, 'a'), std::string(48000, 'a')},
      {std::string(48001, 'a'), std::string(48000, 'a') + note},
      // A two-byte character split by the cut becomes U+FFFD.
      {std::string(47999, 'a') + "\u00e9" + "tail", std::string(47999, 'a') + "\uFFFD" + note},
  };
  for (const auto& c : cases) {
    spit(dir / "t.txt", c.content);
    const std::string block = format({(dir / "t.txt").string()});
    const std::size_t open = block.find("```\n");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(block.substr(open + 4), c.body + "\n```\n\n--- End attachments ---")
        << c.content.size();
  }
}

TEST_F(AttachmentsTest, FormatReadsBoundedAndNeverBlocks) {
  // An 8 GiB sparse text file is read only up to the cut; a FIFO fails instead of hanging.
  const fs::path dir = app.root() / "st";
  spit(dir / "huge.txt", "start");
  // Growing the file this way writes no data. The heading still reports the full size: 8 × 2^30
  // bytes / 1024 = 8,388,608 KB.
  fs::resize_file(dir / "huge.txt", 8ull << 30);
  const std::string block = format({(dir / "huge.txt").string()});
  EXPECT_NE(block.find("(text/plain, 8388608.0 KB)"), std::string::npos);
  // This leaves 200 bytes beyond the 48,000 of content for heading, fences, note and frame.
  EXPECT_LT(block.size(), 48200u);

  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  // No writer has the FIFO open, so a plain blocking open for reading would wait forever.
  EXPECT_FALSE(at::format_attachments_for_prompt({(dir / "pipe.txt").string()}));
}

TEST_F(AttachmentsTest, KilobyteRounding) {
  // One decimal in units of 1024: 51 bytes are 0.0498 and give 0.0, 52 are 0.0508 and give 0.1.
  // The exact tie 1280 / 1024 = 1.25 goes to the even digit, 1.2. The largest 64-bit value must
  // not overflow while rounding up to 2^54.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0.0"},    {51, "0.0"},   {52, "0.1"},   {1280, "1.2"},  {1331, "1.3"},
      {1536, "1.5"}, {2048, "2.0"}, {1023, "1.0"}, {1048576, "1024.0"},
      {18446744073709551615ull, "18014398509481984.0"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(at::format_kb(bytes), text) << bytes;
}

TEST_F(AttachmentsTest, RemoveDeletesOnlyRegularFilesDirectlyInTheStagingFolder) {
  auto staged = stage({src("a.txt", "a"), src("b.txt", "bb")});
  ASSERT_EQ(staged.size(), 2u);
  const std::string outside = src("keep.txt", "keep");
  spit(app.root() / "data" / "wrenly" / "x.txt", "x");
  fs::create_directories(staging() / "sub");
  fs::create_symlink(outside, staging() / "link.txt");

  // "../x.txt" leads to the parent folder and has to stay, while the route through "sub/.." comes
  // back into staging and is deleted. So the resolved location decides, not how the path text
  // begins. The subfolder and the missing file are passed over.
  at::remove_staged_attachments(
      app, {outside, (staging() / ".." / "x.txt").string(), (staging() / "sub").string(),
            (staging() / "gone.txt").string(), staged[0].path,
            (staging() / "sub" / ".." / fs::path(staged[1].path).filename()).string(),
            (staging() / "link.txt").string()});
  EXPECT_FALSE(fs::exists(staged[0].path));
  EXPECT_FALSE(fs::exists(staged[1].path));
  EXPECT_EQ(slurp(outside), "keep");
  EXPECT_TRUE(fs::exists(app.root() / "data" / "wrenly" / "x.txt"));
  EXPECT_TRUE(fs::is_directory(staging() / "sub"));
  EXPECT_FALSE(fs::is_symlink(staging() / "link.txt"));  // the link goes, its target stays

  app.set_data_dir({});
  const std::string again = src("c.txt", "c");
  // Without a data folder there is no staging folder a path could lie in, so nothing is deleted.
  at::remove_staged_attachments(app, {again});
  EXPECT_TRUE(fs::exists(again));
}

TEST_F(AttachmentsTest, CommandsDecodeTheirKeys) {
  wrenly::host::CommandTable table;
  at::register_commands(table);
  EXPECT_EQ(table.size(), 3u);
  // Runs one command and returns its success flag with its payload. The responder fills out by
  // reference, so the reply has to arrive before run_now returns.
  auto call = [&](const char* name, json args) {
    const auto* spec = table.find(name);
    EXPECT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
    std::pair<bool, json> out;
    wrenly::host::Responder responder([&](bool ok, json v) { out = {ok, std::move(v)}; });
    wrenly::host::Dispatcher::run_now(*spec, app, {std::move(args), false}, responder);
    return out;
  };
  auto staged = call("stage_chat_attachments", {{"sourcePaths", {src("n.md", "note")}}});
  ASSERT_TRUE(staged.first) << staged.second;
  ASSERT_EQ(staged.second.size(), 1u);
  const std::string path = staged.second[0]["path"];
  EXPECT_EQ(staged.second[0]["sizeBytes"], 4);
  auto block = call("format_attachments_for_prompt", {{"paths", {path}}});
  EXPECT_NE(block.second.get<std::string>().find("note"), std::string::npos);
  // Removal succeeds with a null payload; failures, as in the next check, carry the error message
  // as a plain string.
  EXPECT_EQ(call("remove_staged_attachments", {{"paths", {path}}}), std::make_pair(true, json()));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(call("stage_chat_attachments", {{"sourcePaths", std::vector<std::string>(11, "x")}}),
            std::make_pair(false, json("Attach at most 10 files at once.")));
  // A string where a list is expected must come back as a failed reply.
  EXPECT_FALSE(call("format_attachments_for_prompt", {{"paths", "x"}}).first);
}

}  // namespace
