// _native.cpp - kvrsig._native: the array conversions of the Python package.
//
// The library's own family routines are compiled in here (through
// convert/conditioning.h, with the library's numeric flags), so a whole array
// converts in one loop with the type's routine chosen once, outside it: per
// point the cost is the conversion, not Python and not a call through a
// pointer. The host rules come from the same headers the kvrsig tool uses:
// the 16-bit register word (host/registers.h) and the OPC UA status of a
// quality word (host/ua_status.h).
//
// The Python side checks the scalar arguments and hands over 1-D buffers of
// native byte order: raws of an integer type, engineering values as float32
// or float64, quality words as one int or a buffer of integers, and the fresh
// result arrays. Element checks are made here, with the element's index.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "conditioning.h"
#include "elements.h"
#include "host/registers.h"
#include "host/ua_status.h"
#include "kvrsig.h"

namespace {

using kvrsig::python::InRawRange;
using kvrsig::python::kQuietNanBits;
using kvrsig::python::kUnwrittenBits;
using kvrsig::python::Load;
using kvrsig::python::Real32;
using kvrsig::python::ToFloat32;

// A held buffer, released on every way out.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  bool Get(PyObject* object, int flags) {
    held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
    return held_;
  }
  const Py_buffer& view() const { return view_; }
  Py_ssize_t size() const { return view_.ndim == 0 ? 1 : view_.shape[0]; }
  Py_ssize_t stride() const { return view_.strides != nullptr ? view_.strides[0] : view_.itemsize; }
  const char* data() const { return static_cast<const char*>(view_.buf); }
  char* mutable_data() const { return static_cast<char*>(view_.buf); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// The element type of a buffer, from its struct format code and item size.
enum class Element { kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kInt64, kUInt64, kFloat32, kFloat64, kOther };

Element ElementOf(const Py_buffer& view) {
  const char* format = view.format != nullptr ? view.format : "B";
  // Only native byte order reaches here ('@', '=' or none; the Python side
  // converts the other one), so the prefix only says native or standard size,
  // and the item size settles that.
  if (*format == '@' || *format == '=' || *format == (std::endian::native == std::endian::little ? '<' : '>')) {
    ++format;
  }
  if (format[0] == '\0' || format[1] != '\0') return Element::kOther;
  const char code = format[0];
  const Py_ssize_t size = view.itemsize;
  if (code == 'f' && size == 4) return Element::kFloat32;
  if (code == 'd' && size == 8) return Element::kFloat64;
  const bool is_signed = code == 'b' || code == 'h' || code == 'i' || code == 'l' || code == 'q' || code == 'n';
  const bool is_unsigned = code == 'B' || code == 'H' || code == 'I' || code == 'L' || code == 'Q' || code == 'N';
  if (!is_signed && !is_unsigned) return Element::kOther;
  switch (size) {
    case 1: return is_signed ? Element::kInt8 : Element::kUInt8;
    case 2: return is_signed ? Element::kInt16 : Element::kUInt16;
    case 4: return is_signed ? Element::kInt32 : Element::kUInt32;
    case 8: return is_signed ? Element::kInt64 : Element::kUInt64;
    default: return Element::kOther;
  }
}

// Calls f with a value of the element's C type (only its type matters).
template <class F>
bool WithInteger(Element element, F&& f) {
  switch (element) {
    case Element::kInt8: return f(int8_t{});
    case Element::kUInt8: return f(uint8_t{});
    case Element::kInt16: return f(int16_t{});
    case Element::kUInt16: return f(uint16_t{});
    case Element::kInt32: return f(int32_t{});
    case Element::kUInt32: return f(uint32_t{});
    case Element::kInt64: return f(int64_t{});
    case Element::kUInt64: return f(uint64_t{});
    default: return false;
  }
}

// The element where a check failed, and what failed.
struct Failure {
  Py_ssize_t index = -1;
  enum { kNone, kRawRange, kFloatRange, kFloatZero, kQualityRange } what = kNone;
  long long integer = 0;  // the raw or quality element (its low 64 bits)
  unsigned long long uinteger = 0;
  bool is_unsigned = false;
  double real = 0.0;
};

// The quality words in, copied into the result array, which the conversions
// then update in place.
bool FillQuality(PyObject* quality, uint16_t* out, Py_ssize_t count, Failure* failure) {
  if (PyLong_Check(quality)) {
    const long word = PyLong_AsLong(quality);
    if (word < 0 || word > 0xFFFF) {
      if (!PyErr_Occurred()) PyErr_Format(PyExc_ValueError, "quality: %ld is not a quality word (0 to 0xFFFF)", word);
      return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(word);
    return true;
  }
  Buffer words;
  if (!words.Get(quality, PyBUF_RECORDS_RO)) return false;
  if (words.view().ndim != 1 || words.size() != count) {
    PyErr_Format(PyExc_ValueError, "quality has %zd words for %zd points", words.size(), count);
    return false;
  }
  const Element element = ElementOf(words.view());
  const bool ok = WithInteger(element, [&](auto type) {
    using T = decltype(type);
    const char* at = words.data();
    for (Py_ssize_t i = 0; i < count; ++i, at += words.stride()) {
      const T word = Load<T>(at);
      if (word < 0 || static_cast<uint64_t>(word) > 0xFFFFu) {
        failure->index = i;
        failure->what = Failure::kQualityRange;
        failure->is_unsigned = !std::is_signed_v<T>;
        failure->integer = static_cast<long long>(word);
        failure->uinteger = static_cast<unsigned long long>(word);
        return true;
      }
      out[i] = static_cast<uint16_t>(word);
    }
    return true;
  });
  if (!ok) {
    PyErr_SetString(PyExc_TypeError, "quality must hold integers");
    return false;
  }
  return true;
}

void RaiseFailure(const Failure& failure, const char* name) {
  switch (failure.what) {
    case Failure::kRawRange:
    case Failure::kQualityRange: {
      const bool raw = failure.what == Failure::kRawRange;
      PyObject* number = failure.is_unsigned ? PyLong_FromUnsignedLongLong(failure.uinteger)
                                             : PyLong_FromLongLong(failure.integer);
      if (number == nullptr) return;
      if (raw) {
        PyErr_Format(PyExc_ValueError,
                     "%s[%zd]: %S is out of range for a 32-bit raw word (-2147483648 to 4294967295)", name,
                     failure.index, number);
      } else {
        PyErr_Format(PyExc_ValueError, "quality[%zd]: %S is not a quality word (0 to 0xFFFF)", failure.index,
                     number);
      }
      Py_DECREF(number);
      return;
    }
    case Failure::kFloatRange:
    case Failure::kFloatZero: {
      PyObject* number = PyFloat_FromDouble(failure.real);
      if (number == nullptr) return;
      PyErr_Format(PyExc_ValueError,
                   failure.what == Failure::kFloatRange
                       ? "%s[%zd]: %R is out of range for a 32-bit float (largest 3.4028235e+38, smallest non-zero 1e-45)"
                       : "%s[%zd]: %R would round to 0 as a 32-bit float (largest 3.4028235e+38, smallest non-zero 1e-45)",
                   name, failure.index, number);
      Py_DECREF(number);
      return;
    }
    case Failure::kNone:
      return;
  }
}

// A fresh, contiguous result array of `count` items of `itemsize` bytes.
bool GetResult(Buffer* result, PyObject* object, Py_ssize_t count, Py_ssize_t itemsize, const char* name) {
  if (!result->Get(object, PyBUF_CONTIG)) return false;
  if (result->view().len != count * itemsize) {
    PyErr_Format(PyExc_ValueError, "%s: a result array of %zd bytes for %zd points", name, result->view().len,
                 count);
    return false;
  }
  return true;
}

template <class T>
void InputLoop(uint32_t type, uint32_t format, float low, float span, const Buffer& raws, float* values,
               uint16_t* quality, uint8_t* written, Failure* failure) {
  const Py_ssize_t count = raws.size();
  const Py_ssize_t stride = raws.stride();
  const char* at = raws.data();
  kvrsig::WithInputRoutine(type, [&](auto&& routine) {
    for (Py_ssize_t i = 0; i < count; ++i, at += stride) {
      const T raw = Load<T>(at);
      if (!InRawRange(raw)) [[unlikely]] {
        failure->index = i;
        failure->what = Failure::kRawRange;
        failure->is_unsigned = !std::is_signed_v<T>;
        failure->integer = static_cast<long long>(raw);
        failure->uinteger = static_cast<unsigned long long>(raw);
        return;
      }
      const uint32_t word = kvrsig::RawWordOfRegister(type, format, static_cast<uint32_t>(raw));
      float result = std::bit_cast<float>(kUnwrittenBits);
      routine(type, low, span, word, &result, format, &quality[i]);
      const bool was_written = std::bit_cast<uint32_t>(result) != kUnwrittenBits;
      values[i] = was_written ? result : std::bit_cast<float>(kQuietNanBits);
      written[i] = was_written;
    }
  });
}

template <class T>
void OutputLoop(uint32_t type, uint32_t format, float low, float span, const Buffer& values, int32_t* raws,
                uint16_t* quality, uint8_t* written, Failure* failure) {
  const Py_ssize_t count = values.size();
  const Py_ssize_t stride = values.stride();
  const char* at = values.data();
  // Every known type writes all 32 bits of the raw; an unknown one nothing.
  const bool writes = type < SIGCOND_COUNT;
  kvrsig::WithOutputRoutine(type, [&](auto&& routine) {
    for (Py_ssize_t i = 0; i < count; ++i, at += stride) {
      float value;
      if constexpr (std::is_same_v<T, float>) {
        value = Load<float>(at);
      } else {
        const double real = Load<double>(at);
        const Real32 taken = ToFloat32(real, &value);
        if (taken != Real32::kOk) [[unlikely]] {
          failure->index = i;
          failure->what = taken == Real32::kBeyondRange ? Failure::kFloatRange : Failure::kFloatZero;
          failure->real = real;
          return;
        }
      }
      int32_t raw = 0;
      routine(type, low, span, value, &raw, format, &quality[i]);
      raws[i] = raw;
      written[i] = writes;
    }
  });
}

// What both directions take and check before a loop: the point's
// conditioning, the one-dimensional input with an element type the direction
// accepts, the three result buffers as long as the input, and the quality
// words the caller passed, copied into the quality result.
struct ManyCall {
  unsigned int type = 0;
  unsigned int format = 0;
  float low = 0.0f;
  float span = 0.0f;
  Buffer input, results, quality, written;
  Element element = Element::kOther;
  uint16_t* quality_words = nullptr;
  uint8_t* written_out = nullptr;
};

// False with a Python exception set. `input_name` and `result_name` name the
// arguments in messages; `accepted` is what the input's elements must be.
bool PrepareMany(PyObject* args, const char* parse_format, const char* input_name, const char* result_name,
                 bool (*accepts)(Element), const char* accepted, ManyCall* call) {
  PyObject *input_object, *quality_object, *results_object, *quality_out_object, *written_object;
  if (!PyArg_ParseTuple(args, parse_format, &call->type, &call->format, &call->low, &call->span, &input_object,
                        &quality_object, &results_object, &quality_out_object, &written_object)) {
    return false;
  }
  if (!call->input.Get(input_object, PyBUF_RECORDS_RO)) return false;
  if (call->input.view().ndim != 1) {
    PyErr_Format(PyExc_ValueError, "%s must be one-dimensional", input_name);
    return false;
  }
  const Py_ssize_t count = call->input.size();
  call->element = ElementOf(call->input.view());
  if (!accepts(call->element)) {
    PyErr_Format(PyExc_TypeError, "%s must %s, not elements of format '%s'", input_name, accepted,
                 call->input.view().format != nullptr ? call->input.view().format : "B");
    return false;
  }
  if (!GetResult(&call->results, results_object, count, 4, result_name) ||
      !GetResult(&call->quality, quality_out_object, count, 2, "quality") ||
      !GetResult(&call->written, written_object, count, 1, "written")) {
    return false;
  }
  call->quality_words = reinterpret_cast<uint16_t*>(call->quality.mutable_data());
  call->written_out = reinterpret_cast<uint8_t*>(call->written.mutable_data());
  Failure failure;
  if (!FillQuality(quality_object, call->quality_words, count, &failure)) return false;
  if (failure.what != Failure::kNone) {
    RaiseFailure(failure, "quality");
    return false;
  }
  return true;
}

bool IsIntegerElement(Element element) {
  return element != Element::kOther && element != Element::kFloat32 && element != Element::kFloat64;
}

bool IsRealElement(Element element) { return element == Element::kFloat32 || element == Element::kFloat64; }

PyObject* InputMany(PyObject*, PyObject* args) {
  ManyCall call;
  if (!PrepareMany(args, "IIffOOOOO:input_many", "raws", "values", IsIntegerElement, "hold integers", &call)) {
    return nullptr;
  }
  auto* value_out = reinterpret_cast<float*>(call.results.mutable_data());
  Failure failure;
  Py_BEGIN_ALLOW_THREADS
  WithInteger(call.element, [&](auto raw_type) {
    InputLoop<decltype(raw_type)>(call.type, call.format, call.low, call.span, call.input, value_out,
                                  call.quality_words, call.written_out, &failure);
    return true;
  });
  Py_END_ALLOW_THREADS
  if (failure.what != Failure::kNone) {
    RaiseFailure(failure, "raws");
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* OutputMany(PyObject*, PyObject* args) {
  ManyCall call;
  if (!PrepareMany(args, "IIffOOOOO:output_many", "values", "raws", IsRealElement, "be float32 or float64 here",
                   &call)) {
    return nullptr;
  }
  auto* raw_out = reinterpret_cast<int32_t*>(call.results.mutable_data());
  Failure failure;
  Py_BEGIN_ALLOW_THREADS
  if (call.element == Element::kFloat32) {
    OutputLoop<float>(call.type, call.format, call.low, call.span, call.input, raw_out, call.quality_words,
                      call.written_out, &failure);
  } else {
    OutputLoop<double>(call.type, call.format, call.low, call.span, call.input, raw_out, call.quality_words,
                       call.written_out, &failure);
  }
  Py_END_ALLOW_THREADS
  if (failure.what != Failure::kNone) {
    RaiseFailure(failure, "values");
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* UaStatus(PyObject*, PyObject* arg) {
  const unsigned long word = PyLong_AsUnsignedLong(arg);
  if (PyErr_Occurred()) return nullptr;
  if (word > 0xFFFFu) return PyErr_Format(PyExc_ValueError, "a quality word has 16 bits: %lu", word);
  return PyLong_FromUnsignedLong(kvrsig::UaStatusOfQuality(static_cast<uint16_t>(word)));
}

PyObject* RegisterWord(PyObject*, PyObject* args) {
  unsigned int type, format, word;
  if (!PyArg_ParseTuple(args, "III:register_word", &type, &format, &word)) return nullptr;
  return PyLong_FromUnsignedLong(kvrsig::RawWordOfRegister(type, format, word));
}

PyMethodDef kMethods[] = {
    {"input_many", InputMany, METH_VARARGS,
     "input_many(type, format, low, span, raws, quality, values_out, quality_out, written_out)\n"
     "InputSigCond32 over a buffer of raw words, into the three result buffers."},
    {"output_many", OutputMany, METH_VARARGS,
     "output_many(type, format, low, span, values, quality, raws_out, quality_out, written_out)\n"
     "OutputSigCond32 over a buffer of float32 or float64 values, into the three result buffers."},
    {"ua_status", UaStatus, METH_O, "ua_status(quality) -> the OPC UA StatusCode of a quality word."},
    {"register_word", RegisterWord, METH_VARARGS,
     "register_word(type, format, word) -> the raw word a host passes for a 16-bit register word."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "kvrsig._native",
    "The compiled part of kvrsig: the library's routines over whole arrays, and the host rules.", -1, kMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native() { return PyModule_Create(&kModule); }
