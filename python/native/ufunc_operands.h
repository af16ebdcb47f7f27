// ufunc_operands.h - the operands of kvrsig._ufuncs' loops as numpy passes
// them, and the checks each element passes as it is read: the first that
// fails is kept and raised as a ValueError naming the argument and the value.
#ifndef KVRSIG_PYTHON_UFUNC_OPERANDS_H
#define KVRSIG_PYTHON_UFUNC_OPERANDS_H

#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/ndarraytypes.h>

#include <cstdint>
#include <type_traits>

#include "elements.h"
#include "kvrsig.h"

namespace kvrsig::python {

// One operand of a loop: its first element and the bytes from one element to
// the next (0: one value for the whole run), as numpy passes it.
template <class Byte>
struct Strided {
  Byte* at;
  npy_intp step;

  template <class T>
  T Get(npy_intp i) const {
    return Load<T>(at + i * step);
  }
  template <class T>
  void Put(npy_intp i, T value) const {
    Store(at + i * step, value);
  }
  bool Constant() const { return step == 0; }
  // Whether the elements are Ts side by side, each at its own alignment.
  template <class T>
  bool Contiguous() const {
    return step == static_cast<npy_intp>(sizeof(T)) && reinterpret_cast<uintptr_t>(at) % alignof(T) == 0;
  }
  // The operand from element i on.
  Strided From(npy_intp i) const { return Strided{at + i * step, step}; }
  template <class T>
  T* Elements() const {
    return reinterpret_cast<T*>(at);
  }
};
using In = Strided<const char>;
using Out = Strided<char>;

// The six operands in and three out of both ufuncs, by name: numpy's args and
// steps are in this order.
struct LoopOperands {
  npy_intp n;
  In type, data, low, span, format, quality_in;  // data: the raw words, or the values to write
  Out result, quality, written;                   // result: the values read, or the raws to write

  static LoopOperands Of(char** args, const npy_intp* dimensions, const npy_intp* steps) {
    return LoopOperands{dimensions[0],
                        In{args[0], steps[0]}, In{args[1], steps[1]}, In{args[2], steps[2]},
                        In{args[3], steps[3]}, In{args[4], steps[4]}, In{args[5], steps[5]},
                        Out{args[6], steps[6]}, Out{args[7], steps[7]}, Out{args[8], steps[8]}};
  }
};

inline uint32_t FormatBits(uint32_t code) { return (code & 1u ? RAW_SIGNED : 0u) | (code & 2u ? RAW_32BIT : 0u); }

// The first element check that failed in a loop; raised as a ValueError.
struct Failure {
  const char* argument = nullptr;
  enum { kNone, kRaw, kType, kFormat, kQuality, kFloat, kFloatZero } what = kNone;
  long long integer = 0;
  unsigned long long uinteger = 0;
  bool is_unsigned = false;
  double real = 0.0;

  template <class T>
  void Integer(const char* name, decltype(kNone) kind, T value) {
    argument = name;
    what = kind;
    is_unsigned = !std::is_signed_v<T>;
    integer = static_cast<long long>(value);
    uinteger = static_cast<unsigned long long>(value);
  }
};

// Sets the exception; the loop may run without the GIL.
inline void Raise(const Failure& failure) {
  PyGILState_STATE gil = PyGILState_Ensure();
  if (!PyErr_Occurred()) {
    if (failure.what == Failure::kFloat || failure.what == Failure::kFloatZero) {
      PyObject* number = PyFloat_FromDouble(failure.real);
      if (number != nullptr) {
        PyErr_Format(PyExc_ValueError,
                     failure.what == Failure::kFloat
                         ? "%s: %R is out of range for a 32-bit float (largest 3.4028235e+38, smallest non-zero 1e-45)"
                         : "%s: %R would round to 0 as a 32-bit float (largest 3.4028235e+38, smallest non-zero 1e-45)",
                     failure.argument, number);
        Py_DECREF(number);
      }
    } else {
      PyObject* number = failure.is_unsigned ? PyLong_FromUnsignedLongLong(failure.uinteger)
                                             : PyLong_FromLongLong(failure.integer);
      if (number != nullptr) {
        const char* text = "";
        switch (failure.what) {
          case Failure::kRaw: text = "is out of range for a 32-bit raw word (-2147483648 to 4294967295)"; break;
          case Failure::kType: text = "is not a type index (0 to 4294967295)"; break;
          case Failure::kFormat: text = "is not a format (0 to 3: 1 signed, 2 32-bit)"; break;
          case Failure::kQuality: text = "is not a quality word (0 to 0xFFFF)"; break;
          default: break;
        }
        PyErr_Format(PyExc_ValueError, "%s: %S %s", failure.argument, number, text);
        Py_DECREF(number);
      }
    }
  }
  PyGILState_Release(gil);
}

// A real number as a 32-bit float, by the rule of elements.h; a float32
// operand is one already.
template <class T>
bool ToFloat32(T value, float* out, const char* name, Failure* failure) {
  if constexpr (std::is_same_v<T, float>) {
    *out = value;
    return true;
  } else {
    const Real32 taken = kvrsig::python::ToFloat32(static_cast<double>(value), out);
    if (taken == Real32::kOk) return true;
    failure->argument = name;
    failure->what = taken == Real32::kBeyondRange ? Failure::kFloat : Failure::kFloatZero;
    failure->real = static_cast<double>(value);
    return false;
  }
}

// The loops' operand types: narrow (u1 type and format, f4 range, u2
// quality) or wide (i8, f8, i8), each element checked as it is read.
template <bool kWide>
struct Operands {
  using Index = std::conditional_t<kWide, int64_t, uint8_t>;
  using Real = std::conditional_t<kWide, double, float>;
  using Word = std::conditional_t<kWide, int64_t, uint16_t>;
};

template <class T>
bool TypeOf(T value, uint32_t* type, Failure* failure) {
  if constexpr (std::is_same_v<T, int64_t>) {
    if (value < 0 || value > kTypeMax) {
      failure->Integer("type", Failure::kType, value);
      return false;
    }
  }
  *type = static_cast<uint32_t>(value);
  return true;
}

template <class T>
bool FormatOf(T value, uint32_t* format, Failure* failure) {
  if (value < 0 || static_cast<uint64_t>(value) > 3u) {
    failure->Integer("format", Failure::kFormat, value);
    return false;
  }
  *format = FormatBits(static_cast<uint32_t>(value));
  return true;
}

template <class T>
bool QualityOf(T value, uint16_t* quality, Failure* failure) {
  if constexpr (!std::is_same_v<T, uint16_t>) {
    if (value < 0 || value > 0xFFFF) {
      failure->Integer("quality", Failure::kQuality, value);
      return false;
    }
  }
  *quality = static_cast<uint16_t>(value);
  return true;
}

template <class T>
bool RawOf(T value, uint32_t* word, Failure* failure) {
  if (!InRawRange(value)) {
    failure->Integer("raw", Failure::kRaw, value);
    return false;
  }
  *word = static_cast<uint32_t>(value);
  return true;
}
}  // namespace kvrsig::python

#endif
