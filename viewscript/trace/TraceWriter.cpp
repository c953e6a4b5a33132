// viewscript: writing a trace, one record per call or viewer change, as a log.
#include "viewscript/trace/Trace.h"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>

#include "viewscript/files/SafeFile.h"
#include "viewscript/run/StandardStreams.h"
#include "viewscript/trace/TraceEncoding.h"

namespace KeloViewScript {

Trace* Trace::active_ = nullptr;
bool Trace::failed_ = false;

void RecordViewerChangeIfTracing(const char* name, PyObject* args) {
  if (Trace* trace = Trace::Active()) trace->RecordViewerChange(name, args);
}

// A forked child (multiprocessing, os.fork) shares the parent's log: it must not write to it nor
// close it when it ends.
void Trace::ForgetInChild() { active_ = nullptr; }

void Trace::Start(const std::string& path) {
  auto file = std::make_unique<LogFile>(path, OutputKind::Trace);
  Stop();
  active_ = new Trace(std::move(file));
  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    handlersInstalled = true;
    pthread_atfork(nullptr, nullptr, &ForgetInChild);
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
    PrintError(std::string("viewscript: ") + error.what() + '\n');
    failed_ = true;
  }
}

// Each record goes out whole as it is made. The first failure is reported at once, and nothing
// more is written: the trace then holds the records before it.
void Trace::Write() {
  if (!error_.empty()) return;
  line_ += '\n';
  try {
    file_->Append(line_.View());
  } catch (const OutputError& error) {
    error_ = error.what();
    failed_ = true;
    PrintError("viewscript: " + error_ + " (calls from here on are not recorded)\n");
  }
}

void Trace::RecordCall(const std::string& arguments, PyObject* result) {
  char number[32] = "{\"call\": ";
  const std::size_t prefix = std::strlen(number);
  char* end = std::to_chars(number + prefix, number + sizeof number - 2, ++calls_).ptr;
  *end++ = ',';
  *end++ = ' ';
  line_.clear();
  line_.append(number, static_cast<std::size_t>(end - number));
  line_ += arguments;
  line_ += ", ";
  AppendOutcome(line_, result);
  line_ += '}';
  Write();
}

void Trace::RecordViewerChange(const char* name, PyObject* args) {
  line_.clear();
  TraceEncoder encoder(line_);
  encoder.Raw("{\"viewer\": ");
  encoder.Text(std::string(name));
  encoder.Raw(", \"args\": [");
  const Py_ssize_t count = args != nullptr && PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (i != 0) encoder.Raw(", ");
    encoder.Value(PyTuple_GET_ITEM(args, i));
  }
  encoder.Raw("]}");
  Write();
}

}  // namespace KeloViewScript
