#include "scsi/sense.h"

#include <cstdio>

#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {
namespace {

bool Matches(uint32_t field, uint32_t value) { return field == kSenseAny || field == value; }

}  // namespace

const char* SenseText(uint32_t key, uint32_t asc, uint32_t ascq) {
  for (const SenseRow& row : SenseTable()) {
    if (Matches(row.key, key) && Matches(row.asc, asc) && Matches(row.ascq, ascq)) return row.text;
  }
  // Unreachable while the table ends with its any/any/any row; kept so a lookup can
  // never hand back a null text.
  return "Unknown error";
}

std::string SenseMessage(const RequestBlock& block, const std::string& commandName) {
  const uint8_t* sense = block.Sense();
  const uint32_t key = sense[2] & 0x0Fu;
  const uint32_t asc = sense[12];
  const uint32_t ascq = sense[13];
  // The texts may hold '%' (e.g. "95% full"), so they are appended, never used as a format.
  char codes[48];
  std::snprintf(codes, sizeof codes, "Error Code = %02xh / %02xh / %02xh\n\n", static_cast<unsigned>(key),
                static_cast<unsigned>(asc), static_cast<unsigned>(ascq));
  std::string message = commandName + "\n\n" + codes + SenseText(key, asc, ascq);
  // The made-up sense of a failure below the device says little; the reason says the rest.
  if (!block.failureReason.empty()) message += "\n\n(" + block.failureReason + ")";
  return message;
}

void ShowSenseError(const RequestBlock& block, const std::string& commandName) {
  // The caption is deliberately not taken from the message catalogue: the sense texts
  // are English only, and the box stays in one language with them.
  ShowMessageBox(SenseMessage(block, commandName), "Error", kFlagsError);
}

}  // namespace imgmgr
