// pelmor-sim: the reader emulator served on a pseudo-terminal, for running the terminal (or
// anything else that speaks to the reader) without the module.
//
// The first line of standard output is the slave device to open. After it, standard input
// takes one command per line and every command is answered by one line, "ok" or
// "error: ...", preceded by any lines the command prints. End of input leaves the emulator
// running; "quit", SIGINT or SIGTERM end it.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PtyServer.h"
#include "platform/UniqueFd.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Standard input is read in chunks of this size; a command line may span several chunks, since the
// bytes collect in a buffer until a newline arrives.
constexpr std::size_t kReadChunk = 256;

// Printed to standard output for "help" and "--help", and to standard error, followed by exit
// status 2, when the arguments do not parse.
constexpr std::string_view kUsage =
    "usage: pelmor-sim [--no-pacing] [--firmware TEXT] [--command-set TEXT]\n"
    "                  [--scan-delay MS]\n"
    "Serves the reader emulator on a pseudo-terminal and prints its device path on the\n"
    "first line. The reader starts powered. Commands on standard input:\n"
    "  tag TT CODE       put a tag into the field (TT: type code such as 08, 80, A0)\n"
    "  transponder [N]   put a blank writable transponder into the field; N is its block\n"
    "                    count 3, 5 or 7 (default 7), read as type 13, 15 or 17\n"
    "  lock on|off       on: the transponder in the field refuses writes\n"
    "  blocks            print the transponder's block count, lock and data blocks 2..7\n"
    "  notag             take the tag or transponder out of the field\n"
    "  reset             send a reset report\n"
    "  power on|off      the supply pin; unpowered, the reader is silent\n"
    "  fault NAME [N]    inject a fault into the next N commands (N a number or 'all');\n"
    "                    NAME: none noanswer no badecho garbage split drop delay\n"
    "  pacing on|off     9600 baud pacing of the answers\n"
    "  firmware status C|D|E|old\n"
    "                    the firmware loader's answer to the status query \"I\": C or D\n"
    "                    (firmware running, \"I0\" switches to loading), E (loading mode,\n"
    "                    records taken), old (firmware without downloads: every download\n"
    "                    command is answered \"INO\")\n"
    "  firmware image    print the image received: status, records of the first part\n"
    "                    (before \"I1\") and the second, whether \"I2\" completed it, how\n"
    "                    often a new run began it again from its start, and whether the\n"
    "                    second part begins at the file's split record\n"
    "  firmware fault NAME K\n"
    "                    record K of the image (counted from 0 over both parts) gets the\n"
    "                    fault once; NAME: noanswer no garbage, or none to clear\n"
    "  config            print the reader's settings bytes\n"
    "  received          print the command lines received so far\n"
    "  help              print this text\n"
    "  quit              end the emulator\n";

// Flushes after every write so that a process reading through a pipe, where stdout would otherwise
// be fully buffered, sees each answer line as soon as it is made.
void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Reply(std::string_view text) { Print(std::string(text) + "\n"); }

constexpr char kHexDigits[] = "0123456789ABCDEF";

// High nibble first, uppercase: 0xA7 gives "A7".
std::string Hex2(uint8_t value) { return {kHexDigits[value >> 4], kHexDigits[value & 0x0F]}; }

// Each round takes the top nibble and shifts it out of the 32-bit value, so digits come most
// significant first: 0x1D228874 gives "1D228874".
std::string Hex8(uint32_t value) {
  std::string text(8, '0');
  for (char& digit : text) {
    digit = kHexDigits[value >> 28];
    value <<= 4;
  }
  return text;
}

// "count=5 lock=off 2=1D228874 3=1D741DB7 4=- 5=- 6=- 7=-": a block never written is '-'.
std::string DescribeTransponder(const sim::Transponder& transponder) {
  std::string text = "count=" + std::to_string(transponder.blockCount) +
                     " lock=" + (transponder.lock == sim::WriteLock::On ? "on" : "off");
  // Index i names block kFirstTransponderBlock + i; a block without a value prints as '-'.
  for (std::size_t i = 0; i < transponder.blocks.size(); ++i) {
    const auto& block = transponder.blocks[i];
    text += " " + std::to_string(sim::kFirstTransponderBlock + i) + "=" + (block ? Hex8(*block) : std::string("-"));
  }
  return text;
}

// The whole text must be one decimal int: empty text, trailing characters, a leading '+' or a
// value out of int's range all give false.
bool ParseInt(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits off the first blank-separated word of text; text keeps what follows its blank.
std::string_view NextWord(std::string_view& text) {
  // Only the space character counts as a blank, not a tab; "  fault drop 3" returns "fault" and
  // leaves "drop 3".
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  const std::size_t end = text.find(' ');
  const std::string_view word = text.substr(0, end);
  // Exactly one blank after the word is consumed, so further blanks stay at the front of what is
  // left; PutTag relies on this to keep blanks in a code.
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return word;
}

struct FaultName {
  std::string_view name;
  sim::Fault fault;
};
// Looked up by exact, case-sensitive name through FindByName, which returns the first match.
constexpr std::array<FaultName, 8> kFaultNames = {{
    {"none", sim::Fault::None},
    {"noanswer", sim::Fault::NoAnswer},
    {"no", sim::Fault::AnswerNO},
    {"badecho", sim::Fault::BadEcho},
    {"garbage", sim::Fault::Garbage},
    {"split", sim::Fault::SplitBytes},
    {"drop", sim::Fault::DropByte},
    {"delay", sim::Fault::Delay},
}};

struct LoaderStatusName {
  std::string_view name;
  sim::LoaderStatus status;
};
// Used in both directions: FindByName for "firmware status", LoaderStatusText for "firmware
// image".
constexpr std::array<LoaderStatusName, 4> kLoaderStatusNames = {{
    {"C", sim::LoaderStatus::C},
    {"D", sim::LoaderStatus::D},
    {"E", sim::LoaderStatus::E},
    {"old", sim::LoaderStatus::OldFirmware},
}};

// The faults a single record can get.
constexpr std::array<FaultName, 4> kRecordFaultNames = {{
    {"none", sim::Fault::None},
    {"noanswer", sim::Fault::NoAnswer},
    {"no", sim::Fault::AnswerNO},
    {"garbage", sim::Fault::Garbage},
}};

// The entry of a name table whose name is name; null when there is none.
template <typename Entry, std::size_t N>
const Entry* FindByName(const std::array<Entry, N>& table, std::string_view name) {
  // Linear search; the tables are at most thirteen entries.
  for (const Entry& entry : table)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::string LoaderStatusText(sim::LoaderStatus status) {
  for (const LoaderStatusName& entry : kLoaderStatusNames)
    if (entry.status == status) return std::string(entry.name);
  // Reached for a status that has no entry in kLoaderStatusNames.
  return "?";
}

// "status=E first=150 second=50 complete=yes restarts=1 split=yes".
std::string DescribeImage(sim::LoaderStatus status, const sim::FirmwareImage& image) {
  return "status=" + LoaderStatusText(status) + " first=" + std::to_string(image.firstPart.size()) +
         " second=" + std::to_string(image.secondPart.size()) + " complete=" + (image.complete ? "yes" : "no") +
         " restarts=" + std::to_string(image.restarts) + " split=" + (sim::SplitsAtMarkedRecord(image) ? "yes" : "no");
}

std::optional<bool> ParseOnOff(std::string_view word) {
  // Only exactly "on" or "off"; anything else, an empty word included, is nullopt and makes the
  // caller refuse with its usage text.
  if (word == "on" || word == "off") return word == "on";
  return std::nullopt;
}

// A command's run: its words after the command's name in, the reason of a refusal out
// (empty when it was carried out; "ok" follows then).
using Refusal = std::string;
using CommandRun = Refusal (*)(sim::PtyServer& server, std::string_view rest);

// "tag 08 12 34" gives type "08" and code "12 34"; the length and character rules in the refusal
// are checked by server.PutTag, not here.
Refusal PutTag(sim::PtyServer& server, std::string_view rest) {
  sim::Tag tag;
  tag.type = std::string(NextWord(rest));
  // The code is everything after the type's blank, blanks included.
  tag.code = std::string(rest);
  if (server.PutTag(tag)) return {};
  return "a tag is a two-character type code and a code of at most 31 printable characters";
}

Refusal PutTransponder(sim::PtyServer& server, std::string_view rest) {
  const std::string_view countText = NextWord(rest);
  sim::Transponder blank;
  // Without a count word, blockCount keeps the value sim::Transponder is built with, and
  // server.PutTransponder still decides whether it is acceptable; a non-numeric count is refused
  // before the server is asked. Words after the count are ignored.
  if ((!countText.empty() && !ParseInt(countText, blank.blockCount)) || !server.PutTransponder(blank))
    return "transponder [3|5|7]";
  return {};
}

Refusal Lock(sim::PtyServer& server, std::string_view rest) {
  const std::optional<bool> on = ParseOnOff(NextWord(rest));
  if (!on) return "lock on|off";
  // SetWriteLock reports false when no transponder is in the field, which becomes the refusal.
  if (!server.SetWriteLock(*on ? sim::WriteLock::On : sim::WriteLock::Off)) return "no transponder in the field";
  return {};
}

Refusal Blocks(sim::PtyServer& server, std::string_view) {
  const std::optional<sim::Transponder> transponder = server.TransponderInField();
  if (!transponder) return "no transponder in the field";
  // The description line is printed here, before HandleCommand adds "ok" after the run returns.
  Reply(DescribeTransponder(*transponder));
  return {};
}

Refusal NoTag(sim::PtyServer& server, std::string_view) {
  // Never refused, even when nothing is in the field.
  server.RemoveTag();
  return {};
}

Refusal Reset(sim::PtyServer& server, std::string_view) {
  server.SendResetReport();
  return {};
}

Refusal Power(sim::PtyServer& server, std::string_view rest) {
  const std::optional<bool> on = ParseOnOff(NextWord(rest));
  if (!on) return "power on|off";
  server.SetPowered(*on);
  return {};
}

Refusal Pacing(sim::PtyServer& server, std::string_view rest) {
  const std::optional<bool> on = ParseOnOff(NextWord(rest));
  if (!on) return "pacing on|off";
  server.SetPacing(*on ? sim::Pacing::On : sim::Pacing::Off);
  return {};
}

// The fault name is looked up before the count is parsed, but the count is checked first, so
// "fault bogus x" reports the count message.
Refusal SetFault(sim::PtyServer& server, std::string_view rest) {
  const FaultName* found = FindByName(kFaultNames, NextWord(rest));
  const std::string_view countText = NextWord(rest);
  // With no count word the fault covers one command; "all" maps to sim::kEveryCommand, and 0 is
  // accepted and passed on as it is.
  int count = 1;
  if (countText == "all") {
    count = sim::kEveryCommand;
  } else if (!countText.empty() && (!ParseInt(countText, count) || count < 0)) {
    return "the count is a number or 'all'";
  }
  if (!found) return "fault none|noanswer|no|badecho|garbage|split|drop|delay [N|all]";
  server.SetFault(found->fault, count);
  return {};
}

Refusal Firmware(sim::PtyServer& server, std::string_view rest) {
  const std::string_view what = NextWord(rest);
  if (what == "status") {
    const LoaderStatusName* found = FindByName(kLoaderStatusNames, NextWord(rest));
    if (!found) return "firmware status C|D|E|old";
    server.SetLoaderStatus(found->status);
    return {};
  }
  if (what == "image") {
    Reply(DescribeImage(server.CurrentLoaderStatus(), server.ReceivedImage()));
    return {};
  }
  if (what == "fault") {
    const FaultName* found = FindByName(kRecordFaultNames, NextWord(rest));
    const std::string_view indexText = NextWord(rest);
    int index = 0;
    // "none" takes no record index; index then stays 0, and SetRecordFault can still refuse, which
    // gives the same usage refusal.
    const bool needsIndex = found != nullptr && found->fault != sim::Fault::None;
    if (found == nullptr || (needsIndex && (!ParseInt(indexText, index) || index < 0)) ||
        !server.SetRecordFault(found->fault, static_cast<std::size_t>(index)))
      return "firmware fault noanswer|no|garbage K, or firmware fault none";
    return {};
  }
  return "firmware status C|D|E|old, firmware image, firmware fault NAME K";
}

Refusal Config(sim::PtyServer& server, std::string_view) {
  const sim::ReaderConfig config = server.Config();
  // Each settings byte is shown as two hex digits, e.g. "option=A7".
  Reply("option=" + Hex2(config.option) + " iso=" + Hex2(config.iso) + " types=" + Hex2(config.tagTypes) + " hdx=" +
        Hex2(config.hdx) + " supported=" + Hex2(config.supportedTypes) + " hdxsupported=" + Hex2(config.hdxSupported));
  return {};
}

Refusal Received(sim::PtyServer& server, std::string_view) {
  // One line per received command line, each prefixed "received ", before the closing "ok".
  for (const std::string& received : server.ReceivedLines()) Reply("received " + received);
  return {};
}

Refusal Help(sim::PtyServer&, std::string_view) {
  Print(kUsage);
  return {};
}

struct CommandEntry {
  std::string_view name;
  CommandRun run;
};
// "quit" is not in this table; HandleCommand treats it on its own because it must end the input
// loop, not only answer.
constexpr std::array<CommandEntry, 13> kCommands = {{
    {"tag", PutTag},
    {"transponder", PutTransponder},
    {"lock", Lock},
    {"blocks", Blocks},
    {"notag", NoTag},
    {"reset", Reset},
    {"power", Power},
    {"pacing", Pacing},
    {"fault", SetFault},
    {"firmware", Firmware},
    {"config", Config},
    {"received", Received},
    {"help", Help},
}};

enum class Next { Continue, Quit };

// A line of only blanks gets no answer at all; any other line gets exactly one final "ok" or
// "error: ..." line, after whatever the command printed.
Next HandleCommand(sim::PtyServer& server, std::string_view line) {
  std::string_view rest = line;
  const std::string_view command = NextWord(rest);
  if (command.empty()) return Next::Continue;
  if (command == "quit") {
    Reply("ok");
    return Next::Quit;
  }
  const CommandEntry* entry = FindByName(kCommands, command);
  if (!entry) {
    Reply("error: unknown command '" + std::string(command) + "' (try help)");
    return Next::Continue;
  }
  const Refusal refusal = entry->run(server, rest);
  // An empty Refusal means success; any text becomes "error: " followed by that text.
  Reply(refusal.empty() ? std::string("ok") : "error: " + refusal);
  return Next::Continue;
}

struct Arguments {
  sim::ServerOptions options;
  bool help = false;
};

// Options that take a value need a following argument; given last, they fall through to the final
// else and parse fails. A repeated option overwrites the earlier value. Parsing goes on after
// "--help", so a bad argument later still yields the usage error.
bool ParseArguments(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      arguments.help = true;
    } else if (arg == "--no-pacing") {
      arguments.options.pacing = sim::Pacing::Off;
    } else if (arg == "--firmware" && hasValue) {
      arguments.options.emulator.firmware = argv[++i];
    } else if (arg == "--command-set" && hasValue) {
      arguments.options.emulator.commandSet = argv[++i];
    } else if (arg == "--scan-delay" && hasValue) {
      int ms = 0;
      if (!ParseInt(argv[++i], ms) || ms < 0) {
        return false;
      }
      // A negative or non-numeric delay is refused: "--scan-delay -5" gives false and exit status
      // 2.
      arguments.options.emulator.scanDelay = sim::Millis(ms);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(argc, argv, arguments)) {
    std::fputs(kUsage.data(), stderr);
    return kExitUsage;
  }
  if (arguments.help) {
    Print(kUsage);
    return kExitOk;
  }
  // A reader on its own cable has supply as soon as the emulator runs.
  arguments.options.emulator.powered = true;

  // The signals are blocked before the server's thread exists, so they reach only the
  // signalfd read below, in this thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The mask is per thread; threads created after this call inherit it, which is what keeps SIGINT
  // and SIGTERM out of the server's thread.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    std::fputs("pelmor-sim: cannot block signals\n", stderr);
    return kExitFailure;
  }
  // Readable whenever SIGINT or SIGTERM is pending; the main loop polls it together with standard
  // input.
  platform::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signalFd.Valid()) {
    std::perror("pelmor-sim: signalfd");
    return kExitFailure;
  }
  // A reader of our output that goes away must not end the emulator.
  ::signal(SIGPIPE, SIG_IGN);

  sim::PtyServer server(arguments.options);
  // A nonzero result means the emulator could not start; ErrorText carries the reason.
  if (server.Start() != 0) {
    std::fprintf(stderr, "pelmor-sim: %s\n", server.ErrorText().c_str());
    return kExitFailure;
  }
  // The device path must be the first line of standard output, so it is printed before any command
  // is read.
  Reply(server.SlavePath());

  // Becomes false at end of input or on a read error; standard input then leaves the poll set and
  // only a signal or an error ends the loop. Otherwise a hung-up input would make poll return at
  // once, round after round.
  bool inputOpen = true;
  std::string input;
  std::array<char, kReadChunk> buffer{};
  while (true) {
    // Rebuilt each round so that the revents of the previous poll do not carry over.
    std::array<pollfd, 2> fds{{{signalFd.Get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
    const nfds_t count = inputOpen ? 2 : 1;
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("pelmor-sim: poll");
      return kExitFailure;
    }
    // The signal is checked before any pending input, so SIGINT or SIGTERM ends the emulator with
    // status 0 even while commands are still waiting.
    if ((fds[0].revents & POLLIN) != 0) {
      return kExitOk;
    }
    // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails and closes the input.
    if (!inputOpen || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got <= 0) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      inputOpen = false;
      continue;
    }
    // Partial lines stay in input across reads: the chunk "tag 08 AB\nno" runs one command and
    // keeps "no" until a later newline. Text after the last newline at end of input is never run.
    input.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t end = 0;
    while ((end = input.find('\n')) != std::string::npos) {
      std::string line = input.substr(0, end);
      input.erase(0, end + 1);
      // Removes the CR of a CR LF line end, so "notag\r\n" is the command "notag".
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      // "quit" ends the program at once; any lines after it in the buffer are dropped.
      if (HandleCommand(server, line) == Next::Quit) {
        return kExitOk;
      }
    }
  }
}
