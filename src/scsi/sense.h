#pragma once
// Sense decoding: the table of sense texts and the message of a failed sector command.
#include <cstdint>
#include <span>
#include <string>

#include "scsi/request_block.h"

namespace imgmgr {

inline constexpr uint32_t kSenseAny = 255;

struct SenseRow {
  uint32_t key;
  uint32_t asc;
  uint32_t ascq;
  const char* text;
};

// Every row in lookup order; the last one matches any codes.
std::span<const SenseRow> SenseTable();

// The text of the first row that matches (255 matches any value).
const char* SenseText(uint32_t key, uint32_t asc, uint32_t ascq);

// The message a failed command shows: name, "\n\n", "Error Code = kk / aa / qq" and the text;
// then, when the operating system or the transport failed the command, its reason.
std::string SenseMessage(const RequestBlock& block, const std::string& commandName);

// Shows SenseMessage in a modal "Error" box (stop icon) and returns when it is closed.
void ShowSenseError(const RequestBlock& block, const std::string& commandName);

}  // namespace imgmgr
