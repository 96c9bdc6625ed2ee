#pragma once
// The files an export writes (one, or a .DVM set's first file and volumes) are written
// without a name in the folder of the name chosen for them, and take that name only when
// every one of them is complete and on stable storage. Until then a file that had the name
// keeps it with its old contents, and an export that fails, is aborted or is killed leaves
// nothing behind.
#include <string>
#include <vector>

namespace imgmgr {

struct DeviceAddress;

// Why `name` must not be written by an export reading the disk at `diskLocation` (its
// device node or image file), or empty when it may: an export writes only to regular
// files or new paths, and never onto the disk it reads, whatever name leads to it (the
// same file, the same device, or another node of the same SCSI device).
std::string OutputRefusal(const std::string& name, const std::string& diskLocation,
                          const std::string& sysfsRoot = "/sys");

// The node or image file of the disk filed at `address`; empty when there is none.
std::string DiskLocationAt(const DeviceAddress& address);

// Asks through the user interface before the existing file `name` is replaced, as a save
// dialog does; true when the answer is Yes.
bool AgreesToReplace(const std::string& name);

// Writes `text` as the whole of the file `name` through a StagedOutput: it appears complete
// or not at all. Empty when written, else why not.
std::string WriteStagedText(const std::string& name, const std::string& text);

class StagedOutput {
 public:
  StagedOutput() = default;
  ~StagedOutput();  // discards what was not committed
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Starts the file that will be called `name`: a handle open for reading and writing
  // (the caller closes it when done with it), or -1 with errno set. A file already called
  // `name` is left as it is; its permissions pass to the new one.
  int Create(const std::string& name);
  // Flushes every file to stable storage and gives each its name, the first one created
  // last, so that the name of a set's first file appears only once its volumes are in
  // place. False when any step failed (errno set); files not yet renamed are discarded.
  bool Commit();
  // Drops every file not committed; the chosen names are not touched.
  void Discard();

 private:
  struct File {
    std::string name;  // the chosen name (a symbolic link resolved)
    int fd = -1;       // kept open: an unnamed file lives as long as a handle to it
    std::string temporary;  // a named temporary where unnamed files are not supported
  };
  bool Name(File& file);
  std::vector<File> files_;
};

}  // namespace imgmgr
