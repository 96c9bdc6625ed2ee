// The outputs of exports: one file, or a .DVM set of a first file and its volumes. Both
// are staged: their names appear only when every byte is in place.
#include <optional>
#include <string>
#include <vector>

#include "dvd_transfer/dvm_format.h"
#include "dvd_transfer/dvm_volumes.h"
#include "manager/staged_output.h"
#include "shell/system_helpers.h"
#include "transfer/export_frame.h"
#include "transfer/transfer.h"

namespace imgmgr {

namespace {

uint64_t g_dvmVolumeLimit = kDvmVolumeLimit;

class FileSink final : public ExportSink {
 public:
  explicit FileSink(std::string name) : name_(std::move(name)) {}
  ~FileSink() override { Discard(); }

  std::vector<std::string> Files() const override { return {name_}; }
  bool Create() override {
    handle_ = staged_.Create(name_);
    // The disk is read on while the file is written and hashed.
    if (handle_ >= 0)
      StartWriteBehind(handle_, [this](const uint8_t* data, size_t size) { digest_.Update(data, size); });
    return handle_ >= 0;
  }
  bool Append(const uint8_t* data, size_t size) override {
    if (!WriteBehindActive(handle_)) digest_.Update(data, size);
    return WriteImageFile(handle_, data, size) == size;
  }
  bool Commit() override {
    const bool written = FinishWriteBehind(handle_);
    CloseHandle();
    if (!written || !staged_.Commit()) return false;
    sha256_ = digest_.Finish();
    return true;
  }
  std::vector<FileChecksum> Checksums() override { return {{name_, sha256_}}; }
  void Discard() override {
    CloseHandle();
    staged_.Discard();
  }

 private:
  void CloseHandle() {
    if (handle_ >= 0) CloseImageFile(handle_);
    handle_ = -1;
  }

  std::string name_;
  StagedOutput staged_;
  int handle_ = -1;
  FileDigest digest_;
  std::string sha256_;
};

class DvmSetSink final : public ExportSink {
 public:
  DvmSetSink(std::string name, uint64_t limit) : name_(std::move(name)), limit_(limit), writer_(name_, limit) {}

  // The split rule of DvmVolumeWriter::Append: an append that would take the file past the
  // limit starts the next volume.
  void Expect(uint64_t bytes) override {
    if (inFile_ + bytes > limit_) {
      ++volumes_;
      inFile_ = 0;
    }
    inFile_ += bytes;
  }
  std::vector<std::string> Files() const override {
    std::vector<std::string> names{name_};
    for (int v = 1; v <= volumes_; ++v) names.push_back(DvmVolumeName(name_, v));
    return names;
  }
  std::string OthersExistText() const override { return "These volume files of the set already exist:"; }
  bool Create() override { return writer_.Create(); }
  // Each append goes whole into one file of the set: the writer's current one after it.
  bool Append(const uint8_t* data, size_t size) override {
    if (writer_.Append(data, size) != DvmVolumeWriter::Put::Ok) return false;
    while (digests_.size() <= static_cast<size_t>(writer_.Volume())) digests_.emplace_back();
    digests_[static_cast<size_t>(writer_.Volume())].Update(data, size);
    return true;
  }
  bool Commit() override { return writer_.Commit(); }
  std::vector<FileChecksum> Checksums() override {
    std::vector<FileChecksum> checksums;
    for (size_t v = 0; v < digests_.size(); ++v) {
      checksums.push_back({v == 0 ? name_ : DvmVolumeName(name_, static_cast<int>(v)), digests_[v].Finish()});
    }
    return checksums;
  }
  // The volumes before one that could not be created go as well.
  void Discard() override { writer_.Remove(); }

 private:
  std::string name_;
  uint64_t limit_;
  DvmVolumeWriter writer_;
  int volumes_ = 0;
  uint64_t inFile_ = 0;
  std::vector<FileDigest> digests_;  // one a file of the set
};

}  // namespace

std::unique_ptr<ExportSink> MakeFileSink(const std::string& name) { return std::make_unique<FileSink>(name); }

std::unique_ptr<ExportSink> MakeDvmSetSink(const std::string& name, uint64_t volumeLimit) {
  return std::make_unique<DvmSetSink>(name, volumeLimit);
}

uint64_t DvmVolumeLimit() { return g_dvmVolumeLimit; }
void SetDvmVolumeLimitForTesting(uint64_t limit) { g_dvmVolumeLimit = limit == 0 ? kDvmVolumeLimit : limit; }

}  // namespace imgmgr
