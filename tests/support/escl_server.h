// The eSCL test scanner (tests/escl/escl_server.py) for one test: started on
// a port the system picks, its request log readable while it runs, ended
// with the object.
//
//   EsclServer server({"--adf", "--duplex", "--sheets", "3"});
//   server.airscan_config(dir);        // dll.conf + airscan.conf naming it
//   ... scan through SANE_CONFIG_DIR=dir ...
//   EXPECT_EQ(server.jobs(), 1);
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace scanner::test {

class EsclServer {
 public:
  explicit EsclServer(const std::vector<std::string>& args) {
    std::string templ = (std::filesystem::temp_directory_path() / "paperloom-escl-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    dir_ = templ;
    const char* source = std::getenv("PAPERLOOM_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("PAPERLOOM_SOURCE_DIR is not set");
    std::vector<std::string> argv = {"python3", std::string(source) + "/tests/escl/escl_server.py",
                                     "--port-file", (dir_ / "port").string(), "--log", (dir_ / "log").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    pid_ = spawn_child(argv, env, dir_ / "out", dir_ / "err");
    if (!wait_for_file(dir_ / "port", 60s)) throw std::runtime_error("the eSCL test scanner did not start");
    std::ifstream(dir_ / "port") >> port_;
  }
  ~EsclServer() {
    end_child(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  EsclServer(const EsclServer&) = delete;
  EsclServer& operator=(const EsclServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A SANE configuration folder in which sane-airscan knows only this
  // scanner, as "airscan:e0:<name>", and looks for no other.
  void airscan_config(const std::filesystem::path& folder, const std::string& name) const {
    std::ofstream(folder / "dll.conf") << "airscan\n";
    std::ofstream(folder / "airscan.conf") << "[devices]\n\"" << name << "\" = " << url() << "/eSCL, eSCL\n"
                                           << "[options]\ndiscovery = disable\nws-discovery = off\n";
  }
  // The same for sane-backends' escl backend, as "escl:<url>".
  void escl_config(const std::filesystem::path& folder) const {
    std::ofstream(folder / "dll.conf") << "escl\n";
    std::ofstream(folder / "escl.conf") << "device " << url() << "\n";
  }

  // The request log, one line per request (see the script).
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Log lines that start with `start` and hold `part`.
  int count(const std::string& start, const std::string& part = "") const {
    int n = 0;
    for (const std::string& line : log())
      if (line.rfind(start, 0) == 0 && line.find(part) != std::string::npos) ++n;
    return n;
  }
  int jobs() const { return count("POST /eSCL/ScanJobs 201"); }
  int pages_started() const { return count("GET /eSCL/ScanJobs/", "NextDocument started"); }
  int pages_served() const { return count("GET /eSCL/ScanJobs/", "NextDocument 200"); }
  std::string log_text() const {
    std::string text;
    for (const std::string& line : log()) text += line + "\n";
    return text;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace scanner::test
