// The new file's outline, for every platform: how it is made, written and
// committed, over each platform's own steps (new_file_*.cpp).

#include "driver/disk/new_file.hpp"

#include <cassert>

namespace qormml {

int NewFile::make(const Target& target)
{
    assert(state_ == State::empty && "make() comes first, once");
    return moved(make_file(target), State::made);
}

int NewFile::write(std::string_view text)
{
    assert(state_ == State::made && "write() follows make(), once");
    return moved(write_text(text), State::written);
}

int NewFile::take_attributes(const Target& target)
{
    assert(state_ == State::written && "take_attributes() follows write(), once");
    return moved(give_attributes(target), State::dressed);
}

int NewFile::commit(const Target& target)
{
    assert(state_ == State::dressed && "commit() follows take_attributes(), once");
    return moved(commit_file(target), State::committed);
}

int NewFile::make_file(const Target& target)
{
    folder_ = target.folder;
    // A folder that lets no name be removed (an append-only one) would
    // keep any name of the file's own: none is made there. An earlier file
    // is written in place, as where the folder takes no new file; a new
    // one is made only where it can take the name from the start.
    names_removable_ = folder_lets_names_go();
    if (!names_removable_ && has_old_file(target)) {
        return EPERM;
    }
    if (const int error = make_unnamed(target); error != 0 || unnamed_) {
        return error;
    }
    if (!names_removable_) {
        return EPERM;
    }
    // No unnamed files here: a named one, made and removed again, says
    // that the folder takes the new file.
    if (const int error = make_named(); error != 0) {
        return error;
    }
    return remove_name();
}

int NewFile::write_text(std::string_view text)
{
    if (!unnamed_) {
        if (const int error = make_named(); error != 0) {
            return error;
        }
    }
    return write_all_at(file_, text, 0);
}

int NewFile::commit_file(const Target& target)
{
    if (!has_old_file(target)) {
        // The name is taken only where it is still free: a file put there
        // meanwhile, by another run or as a protected file, is looked at
        // first.
        const int error = take_name_if_free(target);
        if (error == 0) {
            return named_as_target();
        }
        if (error != EEXIST || !names_removable_) {
            return error; // a file put there meanwhile is replaced only through a name of this one's own
        }
    }
    if (const int error = ready_to_replace(); error != 0) {
        return error;
    }
    if (const int error = check_name_still_fits(target); error != 0) {
        return error;
    }
    if (const int error = replace_name(target); error != 0) {
        return error;
    }
    return named_as_target();
}

} // namespace qormml
