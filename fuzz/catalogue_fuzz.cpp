// Feeds arbitrary copier tables and image records to disk recognition, the catalogue and
// the row commands, over a sparse in-memory disk.
//
// Input: 4 bytes capacity (big-endian sectors), then up to 65536 bytes for LBA 0..127, then
// any number of (4-byte big-endian LBA, 512-byte sector) records placed anywhere on the disk.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "copier/catalogue.h"
#include "copier/copier_disk.h"
#include "fuzz_support.h"
#include "manager/image_commands.h"
#include "manager/image_description.h"
#include "manager/title_editing.h"
#include "scsi/bytes.h"
#include "shell/ui.h"

using namespace imgmgr;
using fuzzing::SparseDisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const fuzzing::AnsweringYes answering;
  auto disk = std::make_shared<SparseDisk>();
  disk->capacity = GetBe32(data);
  data += 4;
  size -= 4;
  const size_t head = std::min<size_t>(size, 65536);
  for (size_t off = 0; off < head; off += 512) {
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data(), data + off, std::min<size_t>(512, head - off));
    disk->sectors[static_cast<uint32_t>(off / 512)] = std::move(sector);
  }
  for (size_t off = head; off + 4 + 512 <= size; off += 4 + 512) {
    disk->sectors[GetBe32(data + off)].assign(data + off + 4, data + off + 4 + 512);
  }

  const fuzzing::AttachedDisk attached(disk);
  CopierDisk copier;
  Catalogue catalogue(copier);
  if (catalogue.RecogniseDisk(0, 0, 0)) {
    copier.SetAddress({0, 0, 0});
    if (catalogue.ReadLayout(0)) {
      const int rows = static_cast<int>(catalogue.Rows().size());
      for (int i = 0; i < rows && i < 64; ++i) {
        catalogue.Select(i);
        PartitionRow* row = catalogue.SelectedRow();
        if (!row) break;
        const CommandStates states = SelectRow(copier, *row);
        ShowImageInformation(copier, row);
        if (auto edit = BeginTitleEdit(catalogue, states.editTitle)) {
          CommitTitleEdit(catalogue, *edit, TitleTexts{"FUZZ", "A", "B", "C"});
        }
      }
      if (rows > 0) {
        catalogue.Select(rows - 1);
        DeleteImage(catalogue);
      }
    }
  }
  return 0;
}
