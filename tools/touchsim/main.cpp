// touchsim: a controller of the Korvalen family on a pseudo-terminal.
//   touchsim --model 3509|3507|3306|3708 [--firmware HHHH] --link PATH [--script FILE]
//   touchsim --check COMMAND...   exit 1 naming each command it would refuse
// Commands come from the script first, then from standard input (see sim_command.h).
// --link may take the place only of nothing, a dangling link or a link to a pseudo-terminal
// (exit status 2 and nothing changed otherwise); the link it replaced comes back at exit.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>

#include "common/unique_fd.h"
#include "platform/serial/line_speed.h"
#include "tools/cli/command_line.h"
#include "tools/touchsim/controller_model.h"
#include "tools/touchsim/pty_link.h"
#include "tools/touchsim/sim_command.h"

using namespace kv::touchsim;
using Clock = std::chrono::steady_clock;

namespace {

const kv::cli::Program kProgram{
    "touchsim",
    "usage: touchsim --model 3509|3507|3306|3708 [--firmware HHHH] --link PATH [--script FILE]\n"
    "       touchsim --check [--] COMMAND...\n"
    "  commands (script, then standard input): down X Y, move X Y, up, reset, raw HEX...,\n"
    "  wait MS, silent on|off, regs; X and Y in controller units 0..1023\n"};

int usage() {
    return kv::cli::usageError(kProgram);
}

// Each command as touchsim would take it; one line per refused command.
int checkCommands(int argc, char** argv) {
    // A "--" right after --check is skipped, so commands that start with a dash can follow it.
    int first = argc > 2 && std::string(argv[2]) == "--" ? 3 : 2;
    if (first >= argc) return usage();
    // Stays 0 unless some command is refused; then it takes the value failure returns.
    int status = 0;
    for (int i = first; i < argc; ++i) {
        ParseResult r = parseSimCommand(argv[i]);
        if (!r.error.empty())
            status = kv::cli::failure(kProgram, std::string("\"") + argv[i] + "\": " + r.error);
    }
    return status;
}

// Takes exactly four hex digits, either case, high byte first: "1a2B" gives v = 0x1A2B, so fw =
// {0x1A, 0x2B}.
bool parseFirmware(const std::string& text, std::array<uint8_t, 2>& fw) {
    if (text.size() != 4) return false;
    unsigned v = 0;
    for (char c : text) {
        // isxdigit is tested only after isdigit, so here c is a letter a..f or A..F: toupper('b')
        // - 'A' + 10 = 11.
        int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c)) ? std::toupper(c) - 'A' + 10
                                                               : -1;
        if (d < 0) return false;
        v = v * 16 + unsigned(d);
    }
    fw = {uint8_t(v >> 8), uint8_t(v)};
    return true;
}

// Flushed at once, so a reader of a pipe sees each line as it happens.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Keeps the command queue, runs commands against the model and writes the model's answers to the
// pseudo-terminal master; main calls runQueued before each poll and onLineReadable when the master
// has input.
class Simulator {
public:
    Simulator(ControllerModel& model, PtyLink& pty) : model_(model), pty_(pty) {}

    void queue(std::string line) { lines_.push_back(std::move(line)); }

    // Runs queued commands until one asks to wait; returns the poll timeout in ms (-1: none).
    int runQueued() {
        // A wait only holds back the lines queued after it; with the queue empty, -1 is returned
        // even if the wait has not yet run out.
        while (!lines_.empty()) {
            auto now = Clock::now();
            if (now < waitUntil_)
                return int(std::chrono::ceil<std::chrono::milliseconds>(waitUntil_ - now).count());
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            run(line);
        }
        return -1;
    }

    // Reads until read gives no bytes (the master is non-blocking), passing each chunk with the
    // line's current speed so the model can ignore bytes sent at a foreign speed.
    void onLineReadable() {
        uint8_t buf[512];
        for (;;) {
            ssize_t n = read(pty_.masterFd(), buf, sizeof buf);
            if (n <= 0) return;
            auto answer = model_.receive(buf, size_t(n), kv::serial::lineBaud(pty_.masterFd()));
            // Notes are printed before the answer is written.
            for (auto& note : model_.takeNotes()) say(note);
            if (!answer.empty()) send(answer);
        }
    }

private:
    // A refused line is reported to standard error and skipped; Nothing with an empty error falls
    // through every branch and does nothing.
    void run(const std::string& line) {
        ParseResult r = parseSimCommand(line);
        if (!r.error.empty()) {
            std::fprintf(stderr, "touchsim: %s\n", r.error.c_str());
            return;
        }
        if (auto* s = std::get_if<SendBytes>(&r.command)) {
            uint32_t baud = kv::serial::lineBaud(pty_.masterFd());
            // Bytes are held back when the line's speed does not suit the controller, as a device
            // at the wrong speed would not be heard.
            if (!model_.canSend(baud)) {
                std::fprintf(stderr, "touchsim: line at %u bit/s, controller at %u: %zu bytes not sent\n",
                             baud, model_.model().baud, s->bytes.size());
                return;
            }
            send(s->bytes);
        } else if (auto* w = std::get_if<Wait>(&r.command)) {
            waitUntil_ = Clock::now() + std::chrono::milliseconds(w->ms);
        } else if (auto* q = std::get_if<SetSilent>(&r.command)) {
            model_.setSilent(q->on);
        } else if (std::holds_alternative<ShowRegisters>(r.command)) {
            std::string text = "regs";
            char item[16];
            for (auto [reg, value] : model_.registers()) {
                // Each register adds " RR=VV" in hex, giving for instance "regs 40=1A 70=F0".
                std::snprintf(item, sizeof item, " %02X=%02X", reg, value);
                text += item;
            }
            say(text);
        }
    }

    // Loops over partial writes; on EAGAIN it waits up to 100 ms for room and tries again, and any
    // other result, a zero-byte write included, ends with a message and the rest unsent.
    void send(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(pty_.masterFd(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{pty_.masterFd(), POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                std::fprintf(stderr, "touchsim: write failed: %s\n", std::strerror(errno));
                return;
            }
        }
    }

    ControllerModel& model_;
    PtyLink& pty_;
    std::deque<std::string> lines_;
    // The zero time point is long past, so nothing waits until a wait command has run.
    Clock::time_point waitUntil_{};
};

}  // namespace

int main(int argc, char** argv) {
    if (auto done = kv::cli::helpOrVersion(kProgram, argc, argv)) return *done;
    if (argc >= 2 && std::string(argv[1]) == "--check") return checkCommands(argc, argv);
    // Without --firmware the controller reports firmware 01 00.
    std::string chip, link, script, firmwareText = "0100";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option needs a value after it, so a lone last word, known or not, gives the usage
        // text.
        if (i + 1 >= argc) return usage();
        if (a == "--model")
            chip = argv[++i];
        else if (a == "--firmware")
            firmwareText = argv[++i];
        else if (a == "--link")
            link = argv[++i];
        else if (a == "--script")
            script = argv[++i];
        else
            return usage();
    }
    auto info = modelInfo(chip);
    std::array<uint8_t, 2> firmware{};
    if (!info || link.empty() || !parseFirmware(firmwareText, firmware)) return usage();

    std::deque<std::string> scriptLines;
    if (!script.empty()) {
        std::ifstream in(script);
        // The whole script is read before the pseudo-terminal or the link is touched, so an
        // unreadable script changes nothing.
        if (!in) return kv::cli::failure(kProgram, "cannot read " + script, errno);
        for (std::string line; std::getline(in, line);) scriptLines.push_back(line);
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked before the signalfd is made, so a stop signal becomes a readable event instead of
    // ending the process; the loop then breaks and leaving the try block runs PtyLink's
    // destructor, which puts the link back.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const kv::UniqueFd sigFd(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!sigFd) return kv::cli::failure(kProgram, "signalfd", errno);  // it could not be stopped

    try {
        // Made in this order and destroyed in reverse, so Simulator's references to model and pty
        // never outlive them.
        PtyLink pty(link);
        ControllerModel model(*info, firmware);
        Simulator sim(model, pty);
        // Script lines are queued before any standard input is read, so they run first.
        for (auto& l : scriptLines) sim.queue(l);
        say("touchsim " + info->chip + " at " + std::to_string(info->baud) + " on " + pty.terminalName() +
            " via " + link);

        std::string stdinPending;
        bool stdinOpen = true;
        for (;;) {
            // Run before every poll, so the poll timeout is the time left on the current wait.
            int timeout = sim.runQueued();
            pollfd fds[3] = {
                {pty.masterFd(), POLLIN, 0}, {sigFd.get(), POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
            // An interrupted poll just goes round again; any other poll failure ends the loop like
            // a stop signal.
            if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) sim.onLineReadable();
            if (fds[2].revents) {
                char buf[1024];
                ssize_t n = read(0, buf, sizeof buf);
                if (n <= 0) {
                    stdinOpen = false;  // the controller stays plugged in until a stop signal
                } else {
                    stdinPending.append(buf, size_t(n));
                    // Only complete lines are queued; a partial line waits in stdinPending for the
                    // rest of its bytes.
                    for (size_t nl; (nl = stdinPending.find('\n')) != std::string::npos;) {
                        sim.queue(stdinPending.substr(0, nl));
                        stdinPending.erase(0, nl + 1);
                    }
                }
            }
        }
    } catch (const LinkRefused& e) {
        std::fprintf(stderr, "touchsim: refused: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        return kv::cli::failure(kProgram, e.what());
    }
    return 0;
}
