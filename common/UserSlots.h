#pragma once

namespace quill {

// The users a settings key holds, each with its cached password: UserPasswords 0..50, and
// at most 51 users loaded.
inline constexpr int kUserSlots = 51;

} // namespace quill
