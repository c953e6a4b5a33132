// viewscript: writing a trace, one record per call or viewer change, as a log.
#include "viewscript/trace/Trace.h"

#include <pthread.h>
#include <unistd.h>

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

void RecordViewerChangeIfTracing(const char* name, PyObject* args, PyObject* kwargs) {
  if (Trace* trace = Trace::Active()) trace->RecordViewerChange(name, args, kwargs);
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

Trace::Trace(std::unique_ptr<LogFile> file) : file_(std::move(file)) {
  static constexpr char kFirst[] = "{\"call\": 0, ";
  callNumberStart_ = sizeof callNumber_ - (sizeof kFirst - 1);
  std::memcpy(callNumber_ + callNumberStart_, kFirst, sizeof kFirst - 1);
}

// Counts in decimal text, which costs a few instructions where writing the number out each time
// costs some forty.
std::string_view Trace::NextCallNumber() {
  static constexpr std::size_t kHead = sizeof "{\"call\": " - 1;
  char* digit = callNumber_ + sizeof callNumber_ - 3;  // the last digit, before ", "
  while (*digit == '9') *digit-- = '0';
  if (*digit != ' ') {
    ++*digit;
  } else {
    // One more digit: the head moves one place to the front, a 1 takes its last place.
    std::memmove(callNumber_ + callNumberStart_ - 1, callNumber_ + callNumberStart_, kHead);
    --callNumberStart_;
    *digit = '1';
  }
  return {callNumber_ + callNumberStart_, sizeof callNumber_ - callNumberStart_};
}

// Each record goes out whole as it is made. The first failure is reported at once, and nothing
// more is written: the trace then holds the records before it.
void Trace::Write(std::string_view line) {
  if (!error_.empty()) return;
  try {
    file_->Append(line);
  } catch (const OutputError& error) {
    error_ = error.what();
    failed_ = true;
    PrintError("viewscript: " + error_ + " (calls from here on are not recorded)\n");
  }
}

void Trace::RecordCall(CallRecord& call, PyObject* result) {
  Write(call.Line(NextCallNumber(), result));
}

void Trace::RecordViewerChange(const char* name, PyObject* args, PyObject* kwargs) {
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
  encoder.Raw("]");
  // Keywords only when the change has some: the records of the others read as they always did.
  if (kwargs != nullptr && PyDict_Check(kwargs) && PyDict_Size(kwargs) > 0) {
    encoder.Raw(", \"kwargs\": {");
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    bool first = true;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      if (!first) encoder.Raw(", ");
      first = false;
      encoder.Text(key);
      encoder.Raw(": ");
      encoder.Value(value);
    }
    encoder.Raw("}");
  }
  encoder.Raw("}\n");
  Write(line_.View());
}

}  // namespace KeloViewScript
