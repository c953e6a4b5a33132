"""The commands of the view-command module, one function each, as viewscript binds them.

python3 gets here what viewscript gives its scripts: the module is loaded from the install this
package belongs to, and each command is a function of this module (View.SetCameraPosition).
"""
import sys

from _viewscript import commands as _commands

sys.modules[__name__] = _commands()
