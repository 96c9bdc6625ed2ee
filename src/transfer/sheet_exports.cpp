// CD images exported for other burners: a cue sheet with a BIN file of raw sectors, or a
// cdrdao TOC file beside the .RUR file it reads by byte offset. The data walk is the .RUR
// export's; the sink turns its bytes into what the sheet names.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "cd_image/sheet_export.h"
#include "cd_transfer/rur_format.h"
#include "shell/ui.h"
#include "transfer/export_frame.h"
#include "transfer/transfer.h"

namespace imgmgr {

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The data file is named after the sheet.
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

// The bytes come as a .RUR file holds them: the header, then every track's data. The
// sheet is written last, when the data file is complete.
class SheetSink final : public ExportSink {
 public:
  SheetSink(bool toc, std::string sheet)
      : toc_(toc),
        sheet_(std::move(sheet)),
        data_(SheetDataFileName(toc_, sheet_)),
        sheetFile_(MakeFileSink(sheet_)),
        dataFile_(MakeFileSink(data_)) {}

  // Takes the image the header describes when the sheet can describe it under these
  // names; otherwise the reason goes to the log and the export is refused before any file
  // is made.
  bool Describe(const CdImageInfo& info) {
    SheetText sheet = toc_ ? TocFileText(info, BaseName(data_), kRurHeaderBytes) : CueSheetText(info, BaseName(data_));
    if (!sheet.problem.empty()) {
      Ui().LogNote(sheet.problem);
      return false;
    }
    info_ = info;
    sheetText_ = std::move(sheet.text);
    if (!toc_) encoder_.emplace(info_);
    described_ = true;
    return true;
  }

  std::vector<std::string> Files() const override { return {sheet_, data_}; }
  bool Create() override { return sheetFile_->Create() && dataFile_->Create(); }
  bool Append(const uint8_t* data, size_t size) override {
    if (size == 0) return true;
    const size_t header = std::min(size, headerLeft_);
    headerLeft_ -= header;
    // The TOC file reads the .RUR file as it is, header and all.
    if (toc_) {
      dataBytes_ += size - header;
      return dataFile_->Append(data, size);
    }
    if (size == header) return true;
    raw_.clear();
    encoder_->Put({data + header, size - header}, raw_);
    return raw_.empty() || dataFile_->Append(raw_.data(), raw_.size());
  }
  bool Commit() override {
    const bool complete =
        described_ && headerLeft_ == 0 && (toc_ ? dataBytes_ >= TotalTrackBytes(info_) : encoder_->Finished());
    if (!complete) {
      errno = EINVAL;
      return false;
    }
    const auto* text = reinterpret_cast<const uint8_t*>(sheetText_.data());
    // The data file takes its name first: a sheet never names a file that is not there.
    return sheetFile_->Append(text, sheetText_.size()) && dataFile_->Commit() && sheetFile_->Commit();
  }
  void Discard() override {
    sheetFile_->Discard();
    dataFile_->Discard();
  }
  std::vector<FileChecksum> Checksums() override {
    std::vector<FileChecksum> checksums = sheetFile_->Checksums();
    for (FileChecksum& c : dataFile_->Checksums()) checksums.push_back(std::move(c));
    return checksums;
  }

 private:
  bool toc_;
  std::string sheet_;
  std::string data_;
  std::unique_ptr<ExportSink> sheetFile_;
  std::unique_ptr<ExportSink> dataFile_;
  bool described_ = false;
  CdImageInfo info_;
  std::string sheetText_;
  size_t headerLeft_ = kRurHeaderBytes;
  std::optional<RawBinEncoder> encoder_;
  std::vector<uint8_t> raw_;
  uint64_t dataBytes_ = 0;
};

}  // namespace

TransferOutcome ExportSheet(bool toc, CopierDisk& disk, Catalogue& catalogue, const TransferRequest& request,
                            TransferProgress& progress) {
  SheetSink sink(toc, request.file);
  // The .RUR export's walk, of an image the sheet can describe.
  const std::unique_ptr<ExportFormat> format =
      MakeRurExport([&sink](const CdImageInfo& info) { return sink.Describe(info); });
  return RunExport(disk, catalogue, request, progress, *format, sink);
}

}  // namespace imgmgr
