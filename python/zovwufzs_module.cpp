// zovwufzs._zovwufzs: the compiled half of the Python package. It maps Python
// and NumPy values onto the call layer (adapters/call/call.h) and the
// outcomes back; the shapes (scalars, lists, NumPy arrays, pandas Series) are
// the Python layer's (zovwufzs/__init__.py), which is the package's user
// contract.
//
// functions() -> [(name, index, gives_number), ...] in function-table order.
//
// call(index, values, missing) -> (results, statuses)
//   values: a 1-d NumPy array or a list. Its elements, as the call layer
//   takes them:
//     - None, the object given to set_null (the Python layer's pandas.NA)
//       and a float NaN are NULL: no call is made.
//     - int, float and any object with __index__ or __float__ (NumPy scalars,
//       Decimal) are a number; an int beyond a double is an infinity. A bool
//       is refused.
//     - str is its UTF-8 bytes (CPython's own for an ASCII str: not copied),
//       bytes are themselves. Anything else is refused (TypeError).
//   NumPy arrays of a numeric kind (signed, unsigned, float) and of fixed-width
//   bytes (S: trailing NULs dropped, as NumPy reads an element) or text (U: as
//   UTF-8, trailing NULs dropped) are walked without the GIL and without a
//   Python object per element; object arrays and lists with it.
//   results: for a text function an object array of str with `missing` where
//   there is no answer; for a number function a float64 array with NaN there.
//   The str for an answered text is made once per process and shared by every
//   row and call that answers the same text (the call layer keeps each text
//   at one address for the life of the process); a text the layer does not
//   keep (a faulty module's flood of distinct texts) gets a str of its own.
//   statuses: int32, the module's status (0 when answered), -1 where no call
//   was made.
//   A call the layer could not complete raises ZovError with its text ("zip_
//   state: the module aborted ..."): the layer has ended its session, and the
//   next call starts a new one.
//
// set_library(path) -> the absolute path; ZovError when path is not a data
// library or another library is already in use. library() -> the current one.
//
// The module and the data library are found from this file's folder: the
// module libzovwufzs.so beside it, the data library in data/ beside it (or
// ../share/zovwufzs, as an installation of the programs lays it out).
//
// Threads and processes: one connection per process, opened on first use with
// the GIL held; calls from several threads share it (the layer serialises what
// reaches the module and reads its answer cache without a lock). A child made
// by fork reuses the connection, and the layer starts it a new session on its
// first call there.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "adapters/call/call.h"
#include "refhost/library_location.h"
#include "refhost/refhost.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------- the connection

// Raised for every call the layer could not complete, and for a library
// that cannot be used.
struct Failed {
    std::string message;
};

int anchor_object = 0;  // an address inside this file, to find it

std::string module_path() { return refhost::binary_directory(&anchor_object) + "/libzovwufzs.so"; }

// The process's connection. Never destroyed: threads the interpreter does not
// join may still call through it while the process exits. Only touched with
// the GIL held.
zovcall::Connection* process_connection = nullptr;

zovcall::Connection& connection() {
    if (process_connection != nullptr) return *process_connection;
    zovcall::ConnectionOptions options;
    options.module_path = module_path();
    options.library = refhost::default_library_root(&anchor_object);
    std::string error;
    std::unique_ptr<zovcall::Connection> opened = zovcall::Connection::open(std::move(options), &error);
    if (!opened) throw Failed{"the module cannot be loaded: " + error};
    process_connection = opened.release();
    return *process_connection;
}

const zov::FunctionInfo& function_at(size_t index) {
    if (index >= zov::FUNCTION_COUNT) throw py::index_error("no function " + std::to_string(index));
    return zov::FUNCTION_LIST[index];
}

// ---------------------------------------------------------------- answered texts

// A slot of a small table for a text's address: texts may lie a few bytes
// apart, so every bit of the address counts.
size_t address_slot(const char* text, unsigned bits) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(text) * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

// An answered text, by its address and length.
struct Key {
    const char* text;
    size_t length;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    size_t operator()(const Key& key) const {
        return std::hash<const void*>()(key.text) ^ (key.length * 0x9E3779B97F4A7C15u);
    }
};

// One str per answered text, keyed by the text's address (the layer keeps
// every answered text at one address for the process's life). Only used with
// the GIL held; the strs are never released.
class TextObjects {
public:
    PyObject* get(const char* text, size_t length) {
        PyObject*& object = objects_[Key{text, length}];
        if (object == nullptr) {
            object = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
            if (object == nullptr) throw py::error_already_set();
        }
        return object;
    }

private:
    std::unordered_map<Key, PyObject*, KeyHash> objects_;
};

TextObjects& text_objects() {
    static TextObjects* objects = new TextObjects();  // never destroyed: the strs outlive the interpreter's teardown
    return *objects;
}

// ---------------------------------------------------------------- results

// The answers of one call over n values, recorded without the GIL. A text
// answer is kept as the number of its distinct text in this call (0: none),
// so that with the GIL held again each distinct text is turned into its str
// once and every row takes a reference to it.
class Answers {
public:
    Answers(const zov::FunctionInfo& function, size_t n)
        : function_(function),
          number_(function.result == zov::ResultKind::number),
          statuses_(static_cast<py::ssize_t>(n)),
          status_data_(statuses_.mutable_data()),
          size_(n) {
        if (number_) {
            numbers_ = py::array_t<double>(static_cast<py::ssize_t>(n));
            number_data_ = numbers_.mutable_data();
        } else {
            ids_.reset(new uint32_t[n]);  // every row is written
            distinct_.push_back(Text{});
        }
    }

    const zov::FunctionInfo& function() const { return function_; }

    // Records the outcome of row i; false when the call failed (the message
    // is kept and the walk stops).
    bool put(size_t i, const zovcall::Outcome& outcome) {
        switch (outcome.result) {
        case zovcall::Result::null:
            status_data_[i] = -1;
            break;
        case zovcall::Result::answered:
        case zovcall::Result::no_answer:
            status_data_[i] = outcome.status;
            break;
        case zovcall::Result::failed:
            failed_ = true;
            message_ = outcome.message != nullptr ? outcome.message : function_.name;
            return false;
        }
        const bool answered = outcome.result == zovcall::Result::answered;
        if (number_) {
            number_data_[i] = answered ? outcome.number : std::numeric_limits<double>::quiet_NaN();
        } else {
            ids_[i] = !answered         ? 0
                      : outcome.lasting ? text_id(outcome.text, outcome.length)
                                        : passing_text_id(outcome.text, outcome.length);
        }
        return true;
    }

    // With the GIL: raises a failure, else gives (results, statuses).
    py::tuple finish(py::handle missing) {
        if (failed_) throw Failed{message_};
        if (number_) return py::make_tuple(numbers_, statuses_);
        std::vector<PyObject*> objects(distinct_.size());
        objects[0] = missing.ptr();
        TextObjects& strs = text_objects();
        std::vector<py::object> passing;  // the strs of texts that are not kept
        for (size_t id = 1; id < distinct_.size(); ++id) {
            const Text& text = distinct_[id];
            if (text.lasting) {
                objects[id] = strs.get(text.bytes, text.length);
            } else {
                passing.push_back(py::reinterpret_steal<py::object>(
                    PyUnicode_DecodeUTF8(text.bytes, static_cast<py::ssize_t>(text.length), "surrogateescape")));
                if (!passing.back()) throw py::error_already_set();
                objects[id] = passing.back().ptr();
            }
        }
        const size_t n = size_;
        py::array results(py::dtype("O"), py::array::ShapeContainer{static_cast<py::ssize_t>(n)});
        auto** slots = static_cast<PyObject**>(results.mutable_data());
        for (size_t i = 0; i < n; ++i) {
            PyObject* value = objects[ids_[i]];
            Py_INCREF(value);
            PyObject* old = slots[i];  // NumPy's fill (None or null)
            slots[i] = value;
            Py_XDECREF(old);
        }
        return py::make_tuple(results, statuses_);
    }

private:
    struct Text {
        const char* bytes = nullptr;
        size_t length = 0;
        bool lasting = true;
    };

    // A text the layer does not keep (it lives until this thread's next
    // call): copied, and a str of its own.
    uint32_t passing_text_id(const char* bytes, size_t length) {
        const std::string& copy = passing_.emplace_back(bytes, length);
        distinct_.push_back(Text{copy.data(), copy.size(), false});
        return static_cast<uint32_t>(distinct_.size() - 1);
    }

    uint32_t text_id(const char* bytes, size_t length) {
        uint32_t& slot = recent_[address_slot(bytes, RECENT_BITS)];
        if (slot != 0 && distinct_[slot].bytes == bytes && distinct_[slot].length == length) return slot;
        uint32_t& id = ids_by_text_[Key{bytes, length}];
        if (id == 0) {
            id = static_cast<uint32_t>(distinct_.size());
            distinct_.push_back(Text{bytes, length});
        }
        slot = id;
        return id;
    }

    static constexpr unsigned RECENT_BITS = 9;
    const zov::FunctionInfo& function_;
    bool number_;
    py::array_t<int32_t> statuses_;
    int32_t* status_data_;
    py::array_t<double> numbers_;
    double* number_data_ = nullptr;
    std::unique_ptr<uint32_t[]> ids_;
    size_t size_;
    std::vector<Text> distinct_;  // [0]: no answer
    std::unordered_map<Key, uint32_t, KeyHash> ids_by_text_;
    std::deque<std::string> passing_;  // copies of the texts the layer does not keep
    uint32_t recent_[size_t{1} << RECENT_BITS] = {};
    bool failed_ = false;
    std::string message_;
};

// ---------------------------------------------------------------- NumPy buffers

// A strided 1-d buffer, read without the GIL.
struct Buffer {
    const char* data;
    py::ssize_t stride;
    size_t size;
    size_t itemsize;
    const char* at(size_t i) const { return data + static_cast<py::ssize_t>(i) * stride; }
};

template <typename T>
double read_number(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return static_cast<double>(value);
}

using NumberReader = double (*)(const char*);

NumberReader number_reader(char kind, size_t itemsize) {
    if (kind == 'i') {
        switch (itemsize) {
        case 1: return read_number<int8_t>;
        case 2: return read_number<int16_t>;
        case 4: return read_number<int32_t>;
        case 8: return read_number<int64_t>;
        }
    } else if (kind == 'u') {
        switch (itemsize) {
        case 1: return read_number<uint8_t>;
        case 2: return read_number<uint16_t>;
        case 4: return read_number<uint32_t>;
        case 8: return read_number<uint64_t>;
        }
    } else if (kind == 'f') {
        switch (itemsize) {
        case 4: return read_number<float>;
        case 8: return read_number<double>;
        }
    }
    return nullptr;
}

void walk_numbers(zovcall::Connection& conn, Answers& answers, const Buffer& buffer, NumberReader read) {
    const zov::Function function = answers.function().function;
    for (size_t i = 0; i < buffer.size; ++i) {
        const double number = read(buffer.at(i));
        const zovcall::Value value =
            std::isnan(number) ? zovcall::Value::null_value() : zovcall::Value::of_number(number);
        if (!answers.put(i, conn.call(function, value))) return;
    }
}

// S: the bytes up to the last non-NUL byte.
void walk_bytes(zovcall::Connection& conn, Answers& answers, const Buffer& buffer) {
    const zov::Function function = answers.function().function;
    for (size_t i = 0; i < buffer.size; ++i) {
        const char* p = buffer.at(i);
        size_t length = buffer.itemsize;
        while (length > 0 && p[length - 1] == '\0') --length;
        if (!answers.put(i, conn.call(function, zovcall::Value::of_text(p, length)))) return;
    }
}

// Appends code point c as UTF-8 (a surrogate or a value beyond Unicode is
// written in the same pattern: the module answers no text of such bytes).
size_t put_utf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    c &= 0x1FFFFF;
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// U: UCS-4 code points up to the last non-NUL one, as UTF-8.
void walk_ucs4(zovcall::Connection& conn, Answers& answers, const Buffer& buffer) {
    const zov::Function function = answers.function().function;
    const size_t width = buffer.itemsize / 4;
    std::vector<char> utf8(width * 4);
    for (size_t i = 0; i < buffer.size; ++i) {
        const char* p = buffer.at(i);
        size_t count = width;
        uint32_t c = 0;
        while (count > 0 && (std::memcpy(&c, p + (count - 1) * 4, 4), c == 0)) --count;
        size_t length = 0;
        for (size_t k = 0; k < count; ++k) {
            std::memcpy(&c, p + k * 4, 4);
            length += put_utf8(c, utf8.data() + length);
        }
        if (!answers.put(i, conn.call(function, zovcall::Value::of_text(utf8.data(), length)))) return;
    }
}

// ---------------------------------------------------------------- Python objects

std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

double number_of_long(PyObject* object) {
    const double value = PyLong_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        const int sign = PyObject_RichCompareBool(object, py::int_(0).ptr(), Py_LT);
        if (sign < 0) throw py::error_already_set();
        return sign == 1 ? -HUGE_VAL : HUGE_VAL;
    }
    return value;
}

// Calls function with one Python object, under the GIL.
// pandas.NA, once the Python layer has named it: NULL like None.
PyObject* null_object = Py_None;

zovcall::Outcome call_object(zovcall::Connection& conn, const zov::FunctionInfo& function, size_t i,
                             PyObject* item) {
    zovcall::Value value;
    py::object keep;
    if (item == Py_None || item == null_object) {
        value = zovcall::Value::null_value();
    } else if (PyUnicode_Check(item)) {
        Py_ssize_t length = 0;
        const char* bytes = PyUnicode_AsUTF8AndSize(item, &length);
        if (bytes == nullptr) {
            // A lone surrogate has no UTF-8 form: passed in the same pattern.
            PyErr_Clear();
            keep = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(item, "utf-8", "surrogatepass"));
            if (!keep) throw py::error_already_set();
            bytes = PyBytes_AS_STRING(keep.ptr());
            length = PyBytes_GET_SIZE(keep.ptr());
        }
        value = zovcall::Value::of_text(bytes, static_cast<size_t>(length));
    } else if (PyBytes_Check(item)) {
        value = zovcall::Value::of_text(PyBytes_AS_STRING(item), static_cast<size_t>(PyBytes_GET_SIZE(item)));
    } else if (PyBool_Check(item) || std::strcmp(Py_TYPE(item)->tp_name, "numpy.bool_") == 0) {
        throw py::type_error(std::string(function.name) + ": element " + std::to_string(i) +
                             " is a bool, not a number or a text");
    } else if (PyLong_Check(item)) {
        value = zovcall::Value::of_number(number_of_long(item));
    } else if (PyFloat_Check(item)) {
        const double number = PyFloat_AS_DOUBLE(item);
        value = std::isnan(number) ? zovcall::Value::null_value() : zovcall::Value::of_number(number);
    } else if (PyIndex_Check(item)) {
        // __index__ and __float__ may run Python code, which may drop the
        // container's reference to item: it is held until the call is made.
        keep = py::reinterpret_borrow<py::object>(item);
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item));
        if (!index) throw py::error_already_set();
        value = zovcall::Value::of_number(number_of_long(index.ptr()));
    } else if (Py_TYPE(item)->tp_as_number != nullptr && Py_TYPE(item)->tp_as_number->nb_float != nullptr) {
        keep = py::reinterpret_borrow<py::object>(item);
        const double number = PyFloat_AsDouble(item);
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        value = std::isnan(number) ? zovcall::Value::null_value() : zovcall::Value::of_number(number);
    } else {
        throw py::type_error(std::string(function.name) + ": element " + std::to_string(i) + " is a " +
                             type_name(item) + ", not a number, a text or a missing value");
    }
    return conn.call(function.function, value);
}

// Object arrays and lists, with the GIL: their elements are Python objects
// that another thread could replace while the loop runs.
void walk_objects(zovcall::Connection& conn, Answers& answers, PyObject* const* items, py::ssize_t stride,
                  size_t n) {
    const char* base = reinterpret_cast<const char*>(items);
    auto item_at = [&](size_t i) {
        return *reinterpret_cast<PyObject* const*>(base + static_cast<py::ssize_t>(i) * stride);
    };
    // The objects lie anywhere in memory: each is fetched a few rows ahead
    // (its header, and an ASCII str's bytes after it).
    constexpr size_t AHEAD = 8;
    for (size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) {
            const char* ahead = reinterpret_cast<const char*>(item_at(i + AHEAD));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        if (!answers.put(i, call_object(conn, answers.function(), i, item_at(i)))) return;
    }
}

py::tuple call(size_t index, py::handle values, py::handle missing) {
    const zov::FunctionInfo& function = function_at(index);
    zovcall::Connection& conn = connection();
    if (PyList_Check(values.ptr())) {
        const size_t n = static_cast<size_t>(PyList_GET_SIZE(values.ptr()));
        // Copied: the list may change as the calls run (no call runs Python
        // code, but a text's conversion may).
        py::tuple items = py::reinterpret_steal<py::tuple>(PyList_AsTuple(values.ptr()));
        if (!items) throw py::error_already_set();
        Answers answers(function, n);
        walk_objects(conn, answers, &PyTuple_GET_ITEM(items.ptr(), 0), sizeof(PyObject*), n);
        return answers.finish(missing);
    }
    if (!py::isinstance<py::array>(values)) {
        throw py::type_error(std::string(function.name) + ": expected a list or a 1-d NumPy array, got " +
                             type_name(values.ptr()));
    }
    py::array array = py::reinterpret_borrow<py::array>(values);
    if (array.ndim() != 1) {
        throw py::value_error(std::string(function.name) + ": a NumPy array of " + std::to_string(array.ndim()) +
                              " dimensions; give a 1-d array");
    }
    const py::dtype dtype = array.dtype();
    const char kind = dtype.kind();
    const size_t itemsize = static_cast<size_t>(dtype.itemsize());
    const Buffer buffer{static_cast<const char*>(array.data()), array.strides(0), static_cast<size_t>(array.shape(0)),
                        itemsize};
    Answers answers(function, buffer.size);
    if (kind == 'O') {
        walk_objects(conn, answers, static_cast<PyObject* const*>(array.data()), buffer.stride, buffer.size);
        return answers.finish(missing);
    }
    if (dtype.attr("byteorder").cast<std::string>() == ">") {
        throw py::value_error(std::string(function.name) + ": a big-endian array; convert it to native order");
    }
    NumberReader reader = number_reader(kind, itemsize);
    if (reader == nullptr && kind != 'S' && kind != 'U') {
        throw py::type_error(std::string(function.name) + ": cannot take a NumPy array of " +
                             dtype.attr("name").cast<std::string>() + " (numbers, S, U or object)");
    }
    {
        // The array is held by the caller's reference and cannot be resized
        // while it is referenced; only its values could change underneath.
        py::gil_scoped_release unlocked;
        if (reader != nullptr) {
            walk_numbers(conn, answers, buffer, reader);
        } else if (kind == 'S') {
            walk_bytes(conn, answers, buffer);
        } else {
            walk_ucs4(conn, answers, buffer);
        }
    }
    return answers.finish(missing);
}

std::string set_library(const std::string& path) {
    std::string error;
    zovcall::Connection& conn = connection();
    if (!conn.set_library(path, &error)) throw Failed{error};
    return conn.library();
}

}  // namespace

PYBIND11_MODULE(_zovwufzs, m) {
    m.doc() = "The compiled half of zovwufzs: the call layer for Python values (see zovwufzs).";
    static py::exception<Failed> zov_error(m, "ZovError", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const Failed& failed) {
            zov_error(failed.message.c_str());
        }
    });
    m.def("functions", [] {
        py::list list;
        for (size_t i = 0; i < zov::FUNCTION_COUNT; ++i) {
            const zov::FunctionInfo& f = zov::FUNCTION_LIST[i];
            list.append(py::make_tuple(f.name, i, f.result == zov::ResultKind::number));
        }
        return list;
    });
    m.def("set_null", [](py::object object) { null_object = object.release().ptr(); }, py::arg("object"));
    m.def("call", &call, py::arg("index"), py::arg("values"), py::arg("missing"));
    m.def("set_library", &set_library, py::arg("path"));
    m.def("library", [] { return connection().library(); });
    m.def("module_path", &module_path);
}
