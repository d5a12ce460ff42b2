// facegray._reader: the shared library's reads for Python. Each returns the picture as a
// tuple (fields as (key, value) pairs, cols, rows, display cols, display rows, samples as
// bytes), which facegray/__init__.py makes into its Picture; a failed read raises
// facegray.Error with the library's message, or its subclass NotAFaceError.

#include <facegray/facegray.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace py = pybind11;

namespace {

struct python_error_types {
  PyObject* error = nullptr;
  PyObject* not_a_face = nullptr;
};

// Made once, when the module is imported; the module holds them for the interpreter's life.
python_error_types error_types;

py::tuple tuple_of(facegray_picture picture) {
  py::list fields;
  for (const facegray_field& field : picture.fields) {
    fields.append(py::make_tuple(py::str(field.key), py::str(field.value)));
  }
  py::bytes samples(reinterpret_cast<const char*>(picture.samples.data()), picture.samples.size());
  return py::make_tuple(fields, picture.cols, picture.rows, picture.display_cols,
                        picture.display_rows, samples);
}

// Reads with the interpreter free for other threads meanwhile.
template <typename Read>
py::tuple read_released(Read read) {
  facegray_picture picture;
  {
    py::gil_scoped_release released;
    picture = read();
  }
  return tuple_of(std::move(picture));
}

}  // namespace

PYBIND11_MODULE(_reader, module) {
  module.doc() = "FaceSaver pictures read by the facegray library";
  error_types.error = PyErr_NewException("facegray.Error", PyExc_OSError, nullptr);
  error_types.not_a_face = PyErr_NewException("facegray.NotAFaceError", error_types.error, nullptr);
  module.add_object("Error", py::handle(error_types.error));
  module.add_object("NotAFaceError", py::handle(error_types.not_a_face));
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) {
        std::rethrow_exception(thrown);
      }
    } catch (const facegray_error& error) {
      PyErr_SetString(error.not_a_picture ? error_types.not_a_face : error_types.error,
                      error.what());
    }
  });
  module.def(
      "read_path",
      [](const std::string& path) {
        return read_released([&] { return facegray_read_path(path.c_str()); });
      },
      py::arg("path"));
  module.def(
      "read_bytes",
      [](const py::bytes& data) {
        std::string_view bytes = data;
        return read_released([&] { return facegray_read_memory(bytes.data(), bytes.size()); });
      },
      py::arg("data"));
  module.def(
      "read_descriptor",
      [](int descriptor) {
        return read_released([&] { return facegray_read_descriptor(descriptor); });
      },
      py::arg("descriptor"));
  module.attr("library_version") = facegray_version();
}
