#pragma once

#include <string>
#include <vector>

// End-to-end tests run the built programs the way a user would: in a fresh
// temporary directory holding HOME, XDG_DATA_HOME, a work repository and a
// bare "origin", with a fixed author, TZ=UTC and no system git configuration.
namespace trov::e2e {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  // Makes the directories and a work repository with one commit ("initial",
  // adding README) and a bare origin it is connected to.
  Sandbox();
  // The directory is removed unless the test failed.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string root;    // the temporary directory
  std::string home;    // root/home, also HOME
  std::string repo;    // root/work, the repository the programs run in
  std::string origin;  // root/origin.git, a bare repository

  // Runs the program in cwd (the work repository by default).
  RunResult Trov(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "") const;
  RunResult Keld(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "") const;
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "", const std::string& cwd = "") const;

  // git -C dir args...; Git fails the test on a non-zero exit and returns
  // stdout with trailing white space removed.
  std::string Git(const std::vector<std::string>& args, const std::string& dir = "") const;
  RunResult GitRaw(const std::vector<std::string>& args, const std::string& dir = "",
                   const std::string& input = "") const;

  // Writes a file (path relative to the repository unless absolute),
  // creating its directories.
  void Write(const std::string& path, const std::string& content) const;
  std::string Read(const std::string& path) const;
  // Writes a file, stages it and commits it; returns the new full hash.
  std::string CommitFile(const std::string& path, const std::string& content,
                         const std::string& message) const;
  // Writes and stages a file without committing.
  void Stage(const std::string& path, const std::string& content) const;
  // The note of a commit under refs/notes/sessions, or "" when it has none.
  std::string Note(const std::string& rev) const;
  // Attaches raw bytes as a commit's note.
  void AddNote(const std::string& rev, const std::string& content) const;

  std::string Path(const std::string& rel) const;  // root + "/" + rel
};

extern const char* const kTrov;
extern const char* const kKeld;

}  // namespace trov::e2e
