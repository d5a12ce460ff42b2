"""Runs the README's examples of the library, the Python package and the desktop, each shell
block marked `<!-- readme example: build -->` or `... installed -->`, and checks that it
prints what the text block after it shows; and checks that the man page's LIBRARY and PYTHON
examples are the README's.

    /usr/bin/python3 readme_examples_test.py --source TREE --build BUILD

A block runs in a throw-away folder where examples/, desktop/ and build/ are the source's and
the build's, so what it writes stays there. An "installed" block runs against the library
installed into a staged tree, found through CMAKE_PREFIX_PATH, pkg-config and
LD_LIBRARY_PATH as an installed library would be found in /usr/local.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

EXAMPLE = re.compile(r"<!-- readme example: (build|installed) -->\n```sh\n(.*?)```\n\n"
                     r"```text\n(.*?)```", re.DOTALL)


def staged_environment(build, folder):
    stage = os.path.join(folder, "stage")
    for component in ("library", "development"):
        subprocess.run(["cmake", "--install", build, "--component", component],
                       env=dict(os.environ, DESTDIR=stage), check=True, stdout=subprocess.DEVNULL)
    pc_files = [os.path.join(top, name) for top, _, names in os.walk(stage)
                for name in names if name == "facegray.pc"]
    pc_folder = os.path.dirname(pc_files[0])
    libdir = os.path.dirname(pc_folder)
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        prefix = re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$", cache.read(), re.MULTILINE)[1]
    return dict(os.environ, CMAKE_PREFIX_PATH=stage + prefix,
                PKG_CONFIG_SYSROOT_DIR=stage, PKG_CONFIG_PATH=pc_folder,
                PKG_CONFIG_LIBDIR=pc_folder, LD_LIBRARY_PATH=libdir)


def run_examples(readme, source, build):
    examples = EXAMPLE.findall(readme)
    if len(examples) < 3:
        sys.exit(f"readme_examples_test: found {len(examples)} marked examples, not 3 or more")
    for kind, commands, expected in examples:
        with tempfile.TemporaryDirectory(prefix="facegray-readme-") as folder:
            for name in ("examples", "desktop"):
                os.symlink(os.path.join(source, name), os.path.join(folder, name))
            os.symlink(build, os.path.join(folder, "build"))
            environment = staged_environment(build, folder) if kind == "installed" else None
            result = subprocess.run(["bash", "-e", "-c", commands], cwd=folder, env=environment,
                                    capture_output=True, text=True)
            if result.returncode != 0 or result.stdout != expected:
                sys.exit(f"readme_examples_test: the example\n{commands}ended with status "
                         f"{result.returncode}, printing\n{result.stdout}{result.stderr}"
                         f"instead of\n{expected}")
    return examples


def man_examples(page, section):
    text = re.search(rf"\n\.SH {section}\n(.*?)\n\.SH ", page, re.DOTALL)[1]
    return [block.replace("\\-", "-") for block in re.findall(r"\.EX\n(.*?)\.EE\n", text,
                                                               re.DOTALL)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    options = parser.parse_args()
    source = os.path.abspath(options.source)
    with open(os.path.join(source, "README.md")) as readme:
        examples = run_examples(readme.read(), source, os.path.abspath(options.build))
    with open(os.path.join(source, "man", "facegray.1")) as man:
        page = man.read()
    library = [commands for kind, commands, _ in examples if kind == "installed"]
    python = [re.search(r"<<'EOF'\n(.*?)EOF\n", commands, re.DOTALL)[1]
              for _, commands, _ in examples if "<<'EOF'" in commands]
    for section, readme_blocks in (("LIBRARY", library), ("PYTHON", python)):
        if man_examples(page, section) != readme_blocks:
            sys.exit(f"readme_examples_test: the man page's {section} example isn't the "
                     f"README's:\n{man_examples(page, section)}\n{readme_blocks}")
    print(f"readme_examples_test: {len(examples)} examples ok")


if __name__ == "__main__":
    main()
