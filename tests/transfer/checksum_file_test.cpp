// Checksum files: the sidecar a transfer writes checks with sha256sum's rules, and a
// manifest's line for an image is found by format, by the manifest's name or by title.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cd_images.h"
#include "support/temp_dir.h"
#include "transfer/checksum_file.h"

namespace imgmgr {
namespace {

// Three distinct 64-character lower-case digests, the length of a SHA-256 hex digest.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// Text and Write convert between strings and the byte vectors the file helpers take.
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
void Write(const std::string& path, const std::string& text) {
  testing::WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ChecksumFile, NamesTheFilesBesideItRelativeToItsFolder) {
  testing::TempDir dir;
  const std::string image = dir.File("set.dvm");
  // An empty return means success. Files in the image's folder are listed by bare name, two spaces
  // after the digest.
  EXPECT_EQ(WriteChecksumFile(image, {{image, kA}, {image + ".001", kB}}, ""), "");
  EXPECT_EQ(Text(testing::ReadWholeFile(image + ".sha256")), kA + "  set.dvm\n" + kB + "  set.dvm.001\n");
  // A file elsewhere keeps its whole name; a file without a digest gives no checksum file.
  EXPECT_EQ(WriteChecksumFile(image, {{image, kA}, {"/elsewhere/track.wav", kC}}, ""), "");
  EXPECT_EQ(Text(testing::ReadWholeFile(image + ".sha256")), kA + "  set.dvm\n" + kC + "  /elsewhere/track.wav\n");
  // A file with an empty digest makes the call report a problem.
  EXPECT_NE(WriteChecksumFile(image, {{image, ""}}, ""), "");
}

TEST(ChecksumFile, ManifestLinesInEachFormAndWhatIsRefused) {
  testing::TempDir dir;
  const std::string path = dir.File("SHA256SUMS");
  // One manifest in every accepted form: a comment, a blank line, an upper-case digest with CRLF,
  // a binary-mode star before a name with a space, and the tagged "SHA256 (name) =" form.
  Write(path,
        "# made by hand\n\n" + std::string(64, 'A') + "  a.rur\r\n" + kB + " *b b.iso\nSHA256 (c.dvm) = " + kC + "\n");
  const ManifestReading reading = ReadManifest(path);
  EXPECT_EQ(reading.problem, "");
  ASSERT_EQ(reading.lines.size(), 3u);
  EXPECT_EQ(reading.lines[0].file, "a.rur");
  EXPECT_EQ(reading.lines[0].sha256, kA) << "digests are kept in lower case";
  EXPECT_EQ(reading.lines[1].file, "b b.iso");
  EXPECT_EQ(reading.lines[2].file, "c.dvm");
  EXPECT_EQ(reading.lines[2].sha256, kC);

  // A single-space separator, a 63-character digest, an empty file or comments alone each refuse
  // the whole manifest.
  for (const std::string& bad :
       std::vector<std::string>{kA + " a.rur\n", std::string(63, 'a') + "  a.rur\n", "", "# nothing\n"}) {
    Write(path, bad);
    const ManifestReading refused = ReadManifest(path);
    EXPECT_NE(refused.problem, "") << bad;
    EXPECT_TRUE(refused.lines.empty()) << bad;
  }
}

TEST(ChecksumFile, TheImagesLineIsFoundByFormatManifestNameOrTitle) {
  const std::vector<FileChecksum> shop = {{"x.rur", kA}, {"y.rur", kB}, {"z.iso", kC}};
  struct Case {
    const char* name;
    std::vector<FileChecksum> lines;
    std::string manifest;
    ImageFormat format;
    std::string title;
    std::vector<std::string> files;  // empty: none found
  };
  // The format's only line wins, then a line named like the manifest, then a line named after the
  // title with case and trailing spaces ignored. A lone line is taken whatever its name, and a
  // set's volumes come back base first, then in numeric order.
  const Case cases[] = {
      {"the only line of the format", shop, "/m/SHA256SUMS", ImageFormat::Iso, "", {"z.iso"}},
      {"named like the manifest", shop, "/m/y.rur.sha256", ImageFormat::Rur, "x", {"y.rur"}},
      {"named after the title", shop, "/m/SHA256SUMS", ImageFormat::Rur, "X  ", {"x.rur"}},
      {"nothing tells", shop, "/m/SHA256SUMS", ImageFormat::Rur, "w", {}},
      {"the only line, of another name", {{"master", kA}}, "/m/sums", ImageFormat::Rur, "", {"master"}},
      {"a set with its volumes",
       {{"d.dvm.002", kC}, {"d.dvm", kA}, {"d.dvm.001", kB}, {"e.rur", kA}},
       "/m/SUMS",
       ImageFormat::Dvm,
       "",
       {"d.dvm", "d.dvm.001", "d.dvm.002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    const std::vector<FileChecksum> found = ManifestEntriesFor(c.lines, c.manifest, c.format, c.title, problem);
    std::vector<std::string> files;
    for (const FileChecksum& f : found) files.push_back(f.file);
    EXPECT_EQ(files, c.files);
    // A problem is reported exactly when nothing is found.
    EXPECT_EQ(problem.empty(), !c.files.empty()) << problem;
  }
}

}  // namespace
}  // namespace imgmgr
