// viewscript: writing a trace, one record per call or viewer change.
#include "viewscript/trace/Trace.h"

#include <iostream>
#include <memory>

#include "viewscript/files/SafeFile.h"
#include "viewscript/trace/TraceEncoding.h"

namespace KeloViewScript {

Trace* Trace::active_ = nullptr;
bool Trace::failed_ = false;

void RecordViewerChangeIfTracing(const char* name, PyObject* args) {
  if (Trace* trace = Trace::Active()) trace->RecordViewerChange(name, args);
}

void Trace::Start(const std::string& path) {
  auto file = std::make_unique<SafeFile>(path, OutputKind::Trace);
  Stop();
  active_ = new Trace(std::move(file));
}

void Trace::Stop() {
  if (active_ == nullptr) return;
  const std::unique_ptr<Trace> trace(active_);
  active_ = nullptr;
  if (!trace->error_.empty()) return;  // reported when it happened; the old file stays
  try {
    trace->file_->Commit();
  } catch (const OutputError& error) {
    std::cerr << "viewscript: " << error.what() << '\n';
    failed_ = true;
  }
}

// Each record goes out whole as it is made, so that a device or FIFO reader sees it at once. The
// first failure is reported at once, and nothing more is written: a regular file then stays as
// it was (the records went to the writer's temporary), a device or FIFO has the records before.
void Trace::Write(const std::string& line) {
  if (!error_.empty()) return;
  try {
    file_->Write(line + '\n');
  } catch (const OutputError& error) {
    error_ = error.what();
    failed_ = true;
    std::cerr << "viewscript: " << error_ << " (calls from here on are not recorded)" << std::endl;
  }
}

void Trace::RecordCall(const std::string& arguments, PyObject* result) {
  Write("{\"call\": " + std::to_string(++calls_) + ", " + arguments + ", " + EncodeOutcome(result) +
        "}");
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
  Write(encoder.Json());
}

}  // namespace KeloViewScript
