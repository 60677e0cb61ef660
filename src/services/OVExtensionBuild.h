// Whether the editor runs as the editing extension inside a host program's window instead of as the application.
// One build of the shared classes serves both: the extension sets the flag at run time before it builds the
// editor, and the few classes that behave differently there read it where they differ.
#pragma once

namespace ov {

bool OVIsExtensionBuild();
void OVSetExtensionBuild(bool on);

}  // namespace ov
