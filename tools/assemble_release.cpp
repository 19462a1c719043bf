// The build's release step.
//
//   tarnivel-release assemble <release directory> <document>
//       assembles the release sources into one document and reads it back with the
//       server's own reader; a release that does not read, or that breaks what
//       check_release tests, fails the build.
//   tarnivel-release append <document> <executable> [<objcopy>]
//       puts the document and its trailer into the executable (replacing a release it
//       carries already) and reads it back from there: into the section kReleaseSection
//       of an ELF executable, with objcopy (on the PATH unless named), so that stripping
//       the executable keeps it; at the end of any other file.
#include <cstdio>
#include <string>

#include "platform/child_process.h"
#include "platform/files.h"
#include "release/release_carrier.h"
#include "release/release_document.h"
#include "release/release_sources.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "tarnivel-release: %s\n", text.c_str());
  return 1;
}

int check(const tarnivel::Release& release, const std::string& where) {
  auto faults = tarnivel::check_release(release);
  for (const auto& fault : faults) std::fprintf(stderr, "tarnivel-release: %s: %s\n", where.c_str(), fault.c_str());
  return faults.empty() ? 0 : 1;
}

int assemble(const std::string& directory, const std::string& out) {
  auto document = tarnivel::assemble_release(directory);
  if (!document) return fail(document.error());
  auto release = tarnivel::read_release_document(*document, out);
  if (!release) return fail(release.error());
  if (check(*release, out) != 0) return 1;
  auto written = tarnivel::write_file_durably(out, *document);
  if (!written) return fail(out + ": " + written.error());
  return 0;
}

int append(const std::string& document_path, const std::string& executable, const std::string& objcopy) {
  auto document = tarnivel::read_file(document_path);
  if (!document) return fail(document_path + ": " + document.error());
  auto release = tarnivel::read_release_document(*document, document_path);
  if (!release) return fail(release.error());
  auto program = tarnivel::read_file(executable);
  if (!program) return fail(executable + ": " + program.error());

  const std::string bytes = *document + tarnivel::release_trailer(document->size());
  std::string carrier = program->substr(0, tarnivel::program_length(*program));
  const bool elf = carrier.starts_with("\x7f" "ELF");
  if (!elf) carrier += bytes;
  if (!elf || carrier.size() != program->size())
    if (auto written = tarnivel::write_file_durably(executable, carrier, 0755); !written)
      return fail(executable + ": " + written.error());
  if (elf) {
    const std::string section = executable + ".release";
    if (auto written = tarnivel::write_file_durably(section, bytes); !written)
      return fail(section + ": " + written.error());
    const std::string name(tarnivel::kReleaseSection);
    auto copied = tarnivel::run_command(
        {objcopy, {"--remove-section=" + name, "--add-section=" + name + "=" + section,
                   "--set-section-flags=" + name + "=readonly", executable}});
    tarnivel::remove_file(section);
    if (!copied) {
      tarnivel::remove_file(executable);
      return fail(copied.error());
    }
  }

  auto carried = tarnivel::read_embedded_release(executable);
  if (!carried || !*carried || (*carried)->version != release->version) {
    tarnivel::remove_file(executable);  // no binary rather than one without its release
    return fail(executable + ": " + (carried ? std::string("the release does not read back") : carried.error()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: tarnivel-release assemble <release directory> <document>\n"
                            "       tarnivel-release append <document> <executable> [<objcopy>]";
  if (argc != 4 && argc != 5) return fail(usage);
  const std::string command = argv[1];
  if (command == "assemble" && argc == 4) return assemble(argv[2], argv[3]);
  if (command == "append") return append(argv[2], argv[3], argc == 5 ? argv[4] : "objcopy");
  return fail(usage);
}
