#include "Bench.Support.h"

#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

void RunCommand(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, ptrs[0], nullptr, nullptr, ptrs.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("'" + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") +
                             " ...' failed (root and iproute2 are needed)");
}
