// The catalogue's data file is read by the build's generator; these run that generator on the
// real file and on broken copies of it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Generator : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovo-catalogue-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    std::ifstream in(KOVO_CATALOGUE_DATA);
    std::stringstream ss;
    ss << in.rdbuf();
    m_data = ss.str();
    ASSERT_FALSE(m_data.empty());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs the generator on `text`; returns its exit status and leaves its messages in m_output.
  int Run(const std::string& text) {
    const fs::path in = m_dir / "catalogue.txt";
    const fs::path out = m_dir / "rows.inc";
    const fs::path log = m_dir / "log.txt";
    std::ofstream(in, std::ios::binary) << text;
    const std::string cmd = std::string("'") + KOVO_CMAKE_COMMAND + "' -DIN='" + in.string() +
                            "' -DOUT='" + out.string() + "' -P '" + KOVO_CATALOGUE_GEN + "' >'" +
                            log.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream l(log);
    std::stringstream ss;
    ss << l.rdbuf();
    m_output = ss.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The data with the first occurrence of `from` replaced by `to`.
  std::string Changed(const std::string& from, const std::string& to) const {
    std::string t = m_data;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  }

  fs::path m_dir;
  std::string m_data;
  std::string m_output;
};

TEST_F(Generator, ReadsTheCatalogue) {
  ASSERT_EQ(Run(m_data), 0) << m_output;
  std::ifstream inc(m_dir / "rows.inc");
  std::stringstream ss;
  ss << inc.rdbuf();
  // The backslash stays escaped for the compiler, the trailing blank stays inside the quotes.
  EXPECT_NE(ss.str().find("{0xF0000025u, \"waiting to relink Usb....\\\\ \", nullptr}"),
            std::string::npos);
}

TEST_F(Generator, RejectsBrokenData) {
  struct Broken {
    const char* from;
    const char* to;
    const char* why;  // part of the generator's message
  };
  const Broken cases[] = {
      {"0x14 \"Write Pipe is invalid.\"", "0x13 \"Write Pipe is invalid.\"", "already in"},
      {"0x1100000C \"Print data is blank.\"", "0x1100000C \"Print data is blank.\" S99",
       "unknown solution"},
      {"base common 49", "base common 50", "directive says 50"},
      {"drop 0x11000021\n", "drop 0x11000022\n", "no such row"},
      {"replace 0x504 ", "replace 0x5040 ", "no such row"},
      {"0x61 \"Kernel error.\"", "0x61 \"Kernel \\error.\"", "escape"},
      {"0x61 \"Kernel error.\"", "0x61 \"Kernel \"error.\"", "bare quote"},
      {"0x61 \"Kernel error.\"", "0x061 \"Kernel error.\"", "bad code"},
      {"0x61 \"Kernel error.\"", "0xFFFFFFFF \"Kernel error.\"", "terminating"},
      {"0x61 \"Kernel error.\"", "0x61 Kernel error.", "cannot read"},
      {"S2 \"Please reboot your system.\"", "S3 \"Please reboot your system.\"", "out of order"},
      {"table model75 roll 163", "table model75 rolls 163", "unknown 'rolls'"},
      {"monitor roll 158", "monitor rolls 158", "unknown table"},
      {"table older common 98", "table elder common 98", "unknown table"},
  };
  for (const Broken& b : cases) {
    SCOPED_TRACE(b.to);
    EXPECT_NE(Run(Changed(b.from, b.to)), 0);
    EXPECT_NE(m_output.find(b.why), std::string::npos) << m_output;
  }
}

}  // namespace
