"""The headless viewer behind the commands, as viewscript's scripts see it.

python3 gets here what viewscript gives its scripts: state(), pictures (render, snapshot) and
scenes, with the same errors and results.
"""
import sys

from _viewscript import viewer as _viewer

sys.modules[__name__] = _viewer()
