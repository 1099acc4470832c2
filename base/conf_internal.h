// Where the model configuration lives, for the capability functions of the base library.
#ifndef VLIBC_CONF_INTERNAL_H
#define VLIBC_CONF_INTERNAL_H

namespace vlibc::internal {

constexpr char kModelConfPath[] = "/etc.defaults/vexainfo.conf";

}  // namespace vlibc::internal

#endif  // VLIBC_CONF_INTERNAL_H
