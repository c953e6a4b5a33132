// viewscript: writing a trace, one record per call or viewer change, as a log.
#include "viewscript/trace/Trace.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>

#include "viewscript/files/SafeFile.h"
#include "viewscript/trace/TraceEncoding.h"

namespace KeloViewScript {

Trace* Trace::active_ = nullptr;
bool Trace::failed_ = false;

namespace {

// The endings that run no exit handler but still run a signal handler: the trace is cut to its
// records there, then the signal ends the process as it would have.
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

}  // namespace

void RecordViewerChangeIfTracing(const char* name, PyObject* args) {
  if (Trace* trace = Trace::Active()) trace->RecordViewerChange(name, args);
}

void Trace::CutOnFatalSignal(int signal) {
  if (const Trace* trace = active_) trace->file_->CutToLength();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A forked child (multiprocessing, os.fork) shares the parent's mapping: it must not write the
// parent's log nor cut it when it ends.
void Trace::ForgetInChild() { active_ = nullptr; }

void Trace::Start(const std::string& path) {
  auto file = std::make_unique<LogFile>(path, OutputKind::Trace);
  Stop();
  active_ = new Trace(std::move(file));
  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    handlersInstalled = true;
    pthread_atfork(nullptr, nullptr, &ForgetInChild);
    for (const int signal : kFatalSignals) {
      struct sigaction action {};
      struct sigaction previous {};
      sigaction(signal, nullptr, &previous);
      // A handler the program or Python's faulthandler set first keeps the signal.
      if (previous.sa_handler != SIG_DFL) continue;
      action.sa_handler = &CutOnFatalSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigaction(signal, &action, nullptr);
    }
  }
}

void Trace::Stop() {
  if (active_ == nullptr) return;
  const std::unique_ptr<Trace> trace(active_);
  active_ = nullptr;
  try {
    trace->file_->Close();
  } catch (const OutputError& error) {
    if (!trace->error_.empty()) return;  // reported when it happened
    std::cerr << "viewscript: " << error.what() << '\n';
    failed_ = true;
  }
}

// Each record goes out whole as it is made. The first failure is reported at once, and nothing
// more is written: the trace then holds the records before it.
void Trace::Write() {
  if (!error_.empty()) return;
  line_ += '\n';
  try {
    file_->Append(line_);
  } catch (const OutputError& error) {
    error_ = error.what();
    failed_ = true;
    std::cerr << "viewscript: " << error_ << " (calls from here on are not recorded)" << std::endl;
  }
}

void Trace::RecordCall(const std::string& arguments, PyObject* result) {
  line_.assign("{\"call\": ");
  line_ += std::to_string(++calls_);
  line_ += ", ";
  line_ += arguments;
  line_ += ", ";
  AppendOutcome(line_, result);
  line_ += '}';
  Write();
}

void Trace::RecordViewerChange(const char* name, PyObject* args) {
  TraceEncoder encoder;
  encoder.Raw("{\"viewer\": ");
  encoder.Text(std::string(name));
  encoder.Raw(", \"args\": [");
  const Py_ssize_t count = args != nullptr && PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (i != 0) encoder.Raw(", ");
    encoder.Value(PyTuple_GET_ITEM(args, i));
  }
  encoder.Raw("]}");
  line_ = encoder.Take();
  Write();
}

}  // namespace KeloViewScript
