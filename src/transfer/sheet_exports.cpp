// CD images exported for other burners: a cue sheet with a BIN file of raw sectors, or a
// cdrdao TOC file beside the .RUR file it reads by byte offset. The data walk is the .RUR
// export's; the sinks turn its bytes into what the sheet names.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "cd_image/sheet_export.h"
#include "cd_transfer/rur_format.h"
#include "copier/copier_disk.h"
#include "shell/ui.h"
#include "transfer/export_frame.h"

namespace imgmgr {

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why the sheet cannot describe the image under these names, or empty.
std::string SheetProblem(bool toc, const CdImageInfo& info, const std::string& dataName) {
  return toc ? TocFileText(info, BaseName(dataName), kRurHeaderBytes).problem
             : CueSheetText(info, BaseName(dataName)).problem;
}

// The bytes come as a .RUR file holds them: the header, then every track's data. The
// sheet is written last, when the data file is complete.
class SheetSink final : public ExportSink {
 public:
  SheetSink(bool toc, std::string sheet, std::string data)
      : toc_(toc),
        sheet_(std::move(sheet)),
        data_(std::move(data)),
        sheetFile_(MakeFileSink(sheet_)),
        dataFile_(MakeFileSink(data_)) {}

  std::vector<std::string> Files() const override { return {sheet_, data_}; }
  bool Create() override { return sheetFile_->Create() && dataFile_->Create(); }
  bool Append(const uint8_t* data, size_t size) override {
    if (header_.size() < kRurHeaderBytes) {
      const size_t take = std::min(size, kRurHeaderBytes - header_.size());
      header_.insert(header_.end(), data, data + take);
      data += take;
      size -= take;
      if (header_.size() < kRurHeaderBytes) return true;
      CdImageInfo::FromBytes(header_, info_);
      if (toc_) {
        if (!dataFile_->Append(header_.data(), header_.size())) return false;
      } else {
        encoder_.emplace(info_);
      }
    }
    if (size == 0) return true;
    dataBytes_ += size;
    if (toc_) return dataFile_->Append(data, size);
    raw_.clear();
    encoder_->Put({data, size}, raw_);
    return raw_.empty() || dataFile_->Append(raw_.data(), raw_.size());
  }
  bool Commit() override {
    const bool complete =
        header_.size() == kRurHeaderBytes && (toc_ ? dataBytes_ >= TotalTrackBytes(info_) : encoder_->Finished());
    const SheetText sheet =
        toc_ ? TocFileText(info_, BaseName(data_), kRurHeaderBytes) : CueSheetText(info_, BaseName(data_));
    if (!complete || !sheet.problem.empty()) {
      errno = EINVAL;
      return false;
    }
    const auto* text = reinterpret_cast<const uint8_t*>(sheet.text.data());
    // The data file takes its name first: a sheet never names a file that is not there.
    return sheetFile_->Append(text, sheet.text.size()) && dataFile_->Commit() && sheetFile_->Commit();
  }
  void Discard() override {
    sheetFile_->Discard();
    dataFile_->Discard();
  }

 private:
  bool toc_;
  std::string sheet_;
  std::string data_;
  std::unique_ptr<ExportSink> sheetFile_;
  std::unique_ptr<ExportSink> dataFile_;
  std::vector<uint8_t> header_;
  CdImageInfo info_;
  std::optional<RawBinEncoder> encoder_;
  std::vector<uint8_t> raw_;
  uint64_t dataBytes_ = 0;
};

// The .RUR export of an image the sheet can describe; another is refused before any file
// is made, with the reason in the log.
class SheetExport final : public ExportFormat {
 public:
  SheetExport(bool toc, std::string dataName) : toc_(toc), dataName_(std::move(dataName)), rur_(MakeRurExport()) {}
  ImageKind Kind() const override { return rur_->Kind(); }
  bool TakeHeader(CopierDisk& disk, std::span<const uint8_t> sectors) override {
    if (!rur_->TakeHeader(disk, sectors)) return false;
    const std::string problem = SheetProblem(toc_, disk.currentCdInfo, dataName_);
    if (problem.empty()) return true;
    Ui().LogNote(problem);
    return false;
  }
  std::vector<uint8_t> FileHeader() const override { return rur_->FileHeader(); }
  int TrackCount() const override { return rur_->TrackCount(); }
  std::string TracksLabel() const override { return rur_->TracksLabel(); }
  DataWalk Walk() const override { return rur_->Walk(); }
  uint64_t DataSectors() const override { return rur_->DataSectors(); }
  void ForEachStep(const std::function<bool(const Step&)>& visit) const override { rur_->ForEachStep(visit); }
  size_t ReadOffset() const override { return rur_->ReadOffset(); }
  std::span<const uint8_t> FileBytes(std::span<uint8_t> buffer, const Step& step) override {
    return rur_->FileBytes(buffer, step);
  }

 private:
  bool toc_;
  std::string dataName_;
  std::unique_ptr<ExportFormat> rur_;
};

}  // namespace

std::string SheetDataFileName(bool toc, const std::string& sheet) {
  const char* extension = toc ? ".rur" : ".bin";
  const size_t slash = sheet.rfind('/');
  const size_t dot = sheet.rfind('.');
  std::string stem =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? sheet : sheet.substr(0, dot);
  // A sheet named like its data file keeps the whole name in front of the extension.
  if (stem + extension == sheet) stem = sheet;
  return stem + extension;
}

std::unique_ptr<ExportFormat> MakeSheetExport(bool toc, const std::string& sheet) {
  return std::make_unique<SheetExport>(toc, SheetDataFileName(toc, sheet));
}

std::unique_ptr<ExportSink> MakeSheetSink(bool toc, const std::string& sheet) {
  return std::make_unique<SheetSink>(toc, sheet, SheetDataFileName(toc, sheet));
}

}  // namespace imgmgr
