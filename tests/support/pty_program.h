#pragma once
// A program on a pseudo-terminal of its own (standard input, output and error), for the cases
// that depend on a terminal: hidden passwords, progress bars, quoted names.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace varnock::test {

class PtyProgram {
  public:
    // input_file and output_file, when given, take the place of the terminal as standard input
    // and output (made or truncated); the terminal stays the controlling one, which programs
    // that read a passphrase from /dev/tty use.
    explicit PtyProgram(const std::vector<std::string>& args, const std::string& input_file = "",
                        const std::string& output_file = "");
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    // Reads until text appears on the screen (or 10 s pass); true when it did.
    bool WaitFor(const std::string& text);
    void Type(const std::string& line);
    void Signal(int sig) const;
    // Whether the terminal echoes what is typed (its settings outlive the program).
    bool Echoing() const;
    // Reads the rest of the screen and waits for the end: the exit status, or -1 when the
    // program ended by a signal (see status). A program still running after limit is killed
    // (killed is then true), so that a hang fails its test instead of the whole run.
    int Finish(std::chrono::seconds limit = std::chrono::seconds(120));
    std::string screen;  // everything the program wrote, as the terminal got it
    int status = 0;      // as waitpid gives it, after Finish
    bool killed = false;

  private:
    bool ReadSome(int ms);
    int master_ = -1;
    pid_t pid_ = -1;
};

}  // namespace varnock::test
