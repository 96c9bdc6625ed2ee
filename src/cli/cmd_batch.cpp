// imgmgr load --batch: the load jobs of a CSV file, one after the other, each with its titles;
// a failed job does not stop the others, Ctrl-C (after asking) stops the batch.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/open_catalogue.h"
#include "cli/terminal_ui.h"
#include "cli/transfer_formats.h"
#include "copier/copier_disk.h"
#include "manager/image_commands.h"
#include "manager/title_editing.h"
#include "manager/transfer_progress.h"

namespace imgmgr::cli {
namespace {

// One job per CSV line that is not blank or a comment. line counts every physical line of the
// file, skipped ones included. A non-empty problem makes Run fail the job before it touches the
// disk.
struct Job {
  int line = 0;
  std::string partitionText;
  std::optional<int> partition;  // nothing: the next free partition
  std::string file;
  bool hasTitles = false;  // the line gives the four text columns
  TitleTexts texts;
  std::string problem;  // why the line cannot be run
};

// The defaults describe a job that never ran: run stays false and is printed as "not run", and
// partition stays -1 until one is chosen. image stays JSON null unless the load succeeded.
struct JobResult {
  TransferOutcome outcome = TransferOutcome::Failed;
  bool run = false;
  int partition = -1;
  std::string message;
  nlohmann::ordered_json image = nullptr;
  std::string sha256;  // of the job's image file (a set's first file)
};

// One CSV record: fields separated by commas, a field in double quotes may hold commas and
// doubled quotes.
std::vector<std::string> SplitCsv(const std::string& line) {
  // fields starts with one empty field, so even an empty line yields fields[0], which ReadJobs
  // reads unconditionally.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes, a doubled quote becomes one literal quote: "x""y" gives x"y. A quote
      // outside quotes only switches quoting on, so ab"c,d"e yields the single field abc,de.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

// A message box's text on one line of the summary.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Trim(const std::string& text) {
  // Only spaces and tabs are trimmed; a text made of nothing else becomes empty.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads the whole jobs file before any disk work. A bad line still becomes a job carrying its
// problem, so the summary can list it; only an unreadable file fails as a whole.
std::optional<std::vector<Job>> ReadJobs(const std::string& jobsFile, std::string& error) {
  std::ifstream in(jobsFile);
  if (!in) {
    error = "cannot read the jobs file " + jobsFile;
    return std::nullopt;
  }
  const std::filesystem::path folder = std::filesystem::absolute(jobsFile).parent_path();
  std::vector<Job> jobs;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // The raw line is split and each field trimmed afterwards, so blanks around the commas don't
    // matter. Blanks just inside quotes are trimmed away as well.
    std::vector<std::string> fields = SplitCsv(line);
    for (std::string& f : fields) f = Trim(f);
    // Only a first record starting with "partition" counts as a heading; later such lines become
    // jobs.
    if (jobs.empty() && (fields[0] == "partition" || fields[0] == "Partition")) continue;  // a heading
    Job job;
    job.line = number;
    job.partitionText = fields[0];
    // The column-count problems are set first; the partition and title checks below keep the
    // earliest problem found.
    if (fields.size() < 2 || fields[1].empty()) {
      job.problem = "the line names no file";
    } else if (fields.size() > 6) {
      job.problem = "the line has more than six columns";
    } else {
      // A file named without a folder lies beside the jobs file.
      const std::filesystem::path file(fields[1]);
      // Example: with /data/jobs.csv, the file isos/a.iso resolves to /data/isos/a.iso.
      // lexically_normal folds "." and ".." without touching the filesystem.
      job.file = (file.is_absolute() ? file : folder / file).lexically_normal().string();
    }
    if (job.partitionText != "next-free") {
      char* end = nullptr;
      // "12x" fails the *end check, an empty field fails explicitly, and numbers outside 0..65535
      // are rejected; "next-free" leaves partition empty.
      const long n = std::strtol(job.partitionText.c_str(), &end, 10);
      if (job.partitionText.empty() || *end != '\0' || n < 0 || n > 65535) {
        if (job.problem.empty())
          job.problem = "'" + job.partitionText + "' is neither a partition number nor next-free";
      } else {
        job.partition = static_cast<int>(n);
      }
    }
    // Three to six columns mean the line sets titles. resize(6) pads the missing columns with
    // empty texts, so "3,a.iso,TITLE" leaves both subtitles and the comment empty. The comment
    // column is not checked by TitleTextProblem.
    if (fields.size() > 2) {
      job.hasTitles = true;
      fields.resize(6);
      job.texts = {fields[2], fields[3], fields[4], fields[5]};
      for (const std::string* text : {&job.texts.title, &job.texts.subtitle1, &job.texts.subtitle2}) {
        if (const std::string p = TitleTextProblem(*text); !p.empty() && job.problem.empty()) job.problem = p;
      }
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Failed, then Aborted, are worse than Declined, which is worse than Success.
int Severity(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Success: return 0;
    case TransferOutcome::Declined: return 1;
    case TransferOutcome::Failed: return 2;
    case TransferOutcome::Aborted: return 3;
  }
  // Reached only for a value outside the four cases; such a value ranks as Failed.
  return 2;
}

// Returns the first row, in catalogue order, that holds no image and has at least one slot. The
// pointer points into the catalogue's rows.
const PartitionRow* NextFreeRow(Catalogue& catalogue) {
  for (const PartitionRow& row : catalogue.Rows()) {
    if (row.kind == ImageKind::NoImage && row.slotCount > 0) return &row;
  }
  return nullptr;
}

class BatchRun {
 public:
  // ui_ is kept to read the completions and errors the terminal UI collected. interrupted_
  // persists across jobs, so a stop request seen during one job is still reported after it.
  BatchRun(TerminalUi& ui, bool verify) : ui_(ui), verify_(verify) {}

  JobResult Run(const Job& job) {
    JobResult result;
    result.run = true;
    // Remembering the error count lets the code below pick up only an error raised during this
    // job.
    const size_t errorsBefore = ui_.Errors().size();
    Catalogue& catalogue = ThePartitionCatalogue();
    // The checks run in order: line problem, format, format refusal, partition, row selection.
    // Each failure is printed at once through Fail.
    if (!job.problem.empty()) return Fail(result, job.problem);
    std::string error;
    const TransferFormat* format = ChooseFormat(job.file, "", error);
    if (format == nullptr) return Fail(result, error);
    if (const std::string refusal = FormatRefusal(*format, catalogue); !refusal.empty()) return Fail(result, refusal);
    int partition = 0;
    if (job.partition) {
      partition = *job.partition;
    } else if (const PartitionRow* free = NextFreeRow(catalogue)) {
      partition = free->partition;
    } else {
      return Fail(result, "no free partition is left");
    }
    result.partition = partition;
    // SelectPartition also makes it the selected row, whose index becomes request.row.
    if (SelectPartition(catalogue, partition) == nullptr)
      return Fail(result, "partition " + std::to_string(partition) + " is not a row of the list");

    TransferRequest request;
    request.row = catalogue.SelectedIndex();
    request.file = job.file;
    request.format = format->format;
    const bool verify = verify_;
    // verify is captured by value, so the callback does not read the BatchRun member.
    request.options.verify = [verify] { return verify; };
    // When the user stops after the image was committed, the job may still end as Success. This
    // flag makes the batch stop after it.
    request.options.abortedAfterCommit = [this] { interrupted_ = true; };
    // result is captured by reference, so the callback may only be called while Run is still
    // running.
    request.options.checksums = [&result](const std::vector<FileChecksum>& c) {
      if (!c.empty()) result.sha256 = c.front().sha256;
    };
    result.outcome = LoadImage(TheCopierDisk(), catalogue, request, Progress());
    if (result.outcome == TransferOutcome::Success && !ui_.Completions().empty()) {
      // The message without the checksum lines below it; the JSON gives the digest apart.
      const std::string& shown = ui_.Completions().back();
      result.message = shown.substr(0, shown.find('\n'));
    }
    // Titles are written only after a successful load. Failing to write them turns the job into
    // Failed, although the image stays loaded.
    if (result.outcome == TransferOutcome::Success && job.hasTitles && !SetTitles(partition, job.texts)) {
      result.outcome = TransferOutcome::Failed;
      result.message = "loaded, but its titles could not be written";
    }
    // An error shown during this job replaces any other message; a Declined job with no message
    // says "declined".
    if (result.outcome != TransferOutcome::Success && ui_.Errors().size() > errorsBefore) {
      result.message = ui_.Errors().back();
    } else if (result.outcome == TransferOutcome::Declined && result.message.empty()) {
      result.message = "declined";
    }
    if (result.outcome == TransferOutcome::Success) result.image = PartitionImageJson(catalogue, partition);
    return result;
  }

 private:
  // Prints the reason at once and returns the same result, so that callers can write return
  // Fail(...).
  static JobResult& Fail(JobResult& result, const std::string& why) {
    result.outcome = TransferOutcome::Failed;
    result.message = why;
    PrintError(why);
    return result;
  }

  // Looks the row up again after the load and runs the same select, begin and commit sequence the
  // title command uses; it fails if any step gives nothing.
  bool SetTitles(int partition, const TitleTexts& texts) {
    Catalogue& catalogue = ThePartitionCatalogue();
    PartitionRow* row = SelectPartition(catalogue, partition);
    if (row == nullptr) return false;
    const CommandStates states = SelectRow(catalogue.Disk(), *row);
    auto edit = BeginTitleEdit(catalogue, states.editTitle);
    return edit && CommitTitleEdit(catalogue, *edit, texts);
  }

  TerminalUi& ui_;
  bool verify_;
  bool interrupted_ = false;

 public:
  // The user asked to stop once a job's image was already in place.
  bool Interrupted() { return interrupted_ || TakeInterrupt(); }
};

// jobs and results have the same length. Results of jobs that never ran keep their defaults and
// show as "not run". JSON gives the full file path and null for a partition that was never chosen.
void PrintSummary(const std::vector<Job>& jobs, const std::vector<JobResult>& results, TransferOutcome worst,
                  bool json) {
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Job& job = jobs[i];
      const JobResult& r = results[i];
      list.push_back(
          {{"line", job.line},
           {"partition", r.partition >= 0 ? nlohmann::ordered_json(r.partition) : nlohmann::ordered_json(nullptr)},
           {"requested", job.partitionText},
           {"file", job.file},
           {"outcome", r.run ? OutcomeName(r.outcome) : "not run"},
           {"message", OneLine(r.message)},
           {"sha256", NullIfEmpty(r.sha256)},
           {"image", r.image}});
    }
    PrintJson({{"command", "load-batch"}, {"outcome", OutcomeName(worst)}, {"jobs", list}});
    return;
  }
  std::printf("%-4s %-5s %-10s %-9s %-30s %s\n", "Job", "Line", "Partition", "Result", "File", "Message");
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const JobResult& r = results[i];
    // A partition picked from free rows is marked " (free)". If none was chosen, the text as
    // requested is shown, e.g. "next-free" when no free row was left.
    const std::string partition =
        r.partition >= 0 ? std::to_string(r.partition) + (job.partition ? "" : " (free)") : job.partitionText;
    // The text table shows only the file name; the JSON keeps the full path.
    std::printf("%-4zu %-5d %-10s %-9s %-30s %s\n", i + 1, job.line, partition.c_str(),
                r.run ? OutcomeName(r.outcome) : "not run", std::filesystem::path(job.file).filename().c_str(),
                OneLine(r.message).c_str());
  }
}

}  // namespace

// The jobs file is parsed before the disk is opened, so an unreadable file fails without taking
// the lock. The exclusive lock then covers the whole batch.
int RunBatchLoad(const CommonOptions& options, const std::string& jobsFile, bool verify) {
  std::string error;
  const auto jobs = ReadJobs(jobsFile, error);
  if (!jobs) {
    PrintError(error);
    return kExitFailed;
  }
  TerminalUi ui(options.yes);
  ui.SetJson(options.json);
  ui.SetVerify(verify);
  if (const int status = OpenCatalogue(options, DiskLockMode::Exclusive); status != kExitOk) return status;
  WireAbortAndTimer(ui, options.yes);
  BatchRun batch(ui, verify);
  // results is sized up front, so the jobs after a break keep default results.
  std::vector<JobResult> results(jobs->size());
  TransferOutcome worst = TransferOutcome::Success;
  // worst keeps the most severe outcome by Severity, e.g. Success, Declined, Failed gives Failed.
  for (size_t i = 0; i < jobs->size(); ++i) {
    results[i] = batch.Run((*jobs)[i]);
    if (Severity(results[i].outcome) > Severity(worst)) worst = results[i].outcome;
    // An abort the user confirmed stops the batch; the jobs done so far stay loaded.
    if (results[i].outcome == TransferOutcome::Aborted) break;
    // A stop request after a job that did not abort still ends the batch. That job stays loaded,
    // and the batch reports Aborted.
    if (batch.Interrupted()) {
      worst = TransferOutcome::Aborted;
      break;
    }
  }
  PrintSummary(*jobs, results, worst, options.json);
  // The exit status follows the worst outcome, e.g. kExitFailed if any job failed and none
  // aborted.
  return ExitStatusOf(worst);
}

}  // namespace imgmgr::cli
