# SPDX-License-Identifier: MIT
# The reference of both languages: the README as the first page (MyST),
# the C++ contracts from Doxygen's XML (breathe), the Python API from the
# package's docstrings (autodoc with numpydoc). The docs target assembles the
# source directory and passes the version and the XML directory:
#   sphinx-build -W -D version=... -D breathe_projects.Velmora=XML_DIR ...
project = "Velmora"
author = "The Velmora authors"
copyright = "2026, The Velmora authors"

extensions = [
    "myst_parser",
    "breathe",
    "sphinx.ext.autodoc",
    "numpydoc",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"

breathe_projects = {"Velmora": "xml"}
breathe_default_project = "Velmora"
breathe_default_members = ("members",)
primary_domain = "cpp"
highlight_language = "cpp"

autodoc_member_order = "bysource"
autodoc_typehints = "none"  # the signatures carry them; the stubs hold the types
numpydoc_show_class_members = False
numpydoc_validation_checks: set = set()
myst_heading_anchors = 3

html_theme = "furo"
html_title = "Velmora"
html_show_sourcelink = False
