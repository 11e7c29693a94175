# Writes the ready-made BSDF tables: one file per listed pair from the model's density by
# diffuser-preview --all --bsdf (the library checked against it first), a README.txt saying
# what they are and how closely a reader's interpolation follows each, with their SHA-256
# checksums, all packed into ZIP. Called by the bsdf-catalogue target with
#   -DPREVIEW=<diffuser-preview> -DNAME=<folder name> -DSTAGE=<work folder> -DZIP=<zip>
#   -DVERSION=<version> -DBUDGET=<each file's size budget, MiB> -DINDEX=<substrate index>
#   -DRAYS=<rays a block for a pair whose library check fails, traced instead>
set(folder ${STAGE}/${NAME})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${STAGE})
string(TIMESTAMP started %s)
file(MAKE_DIRECTORY ${folder})
# The listed pairs, as the preview's catalogue table lists them.
execute_process(COMMAND ${PREVIEW} --all --rays 1000 --format csv --threads 1
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
# Status 3 (a pair failing the verdict of these few rays) lists the pairs all the same;
# each table's own check against the density comes later.
if(NOT status EQUAL 0 AND NOT status EQUAL 3)
    message(FATAL_ERROR "diffuser-preview --all failed (${status})")
endif()
string(REGEX MATCHALL "\n[0-9.]+,[0-9.]+," rows "${listing}")
set(traced "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "\n([0-9.]+),([0-9.]+)," "\\1;\\2" pair "${row}")
    list(GET pair 0 x)
    list(GET pair 1 y)
    set(file ${folder}/diffuser-${x}x${y}.bsdf)
    execute_process(COMMAND ${PREVIEW} --bsdf ${file} --angles ${x} ${y} --bsdf-budget ${BUDGET} --index ${INDEX}
                    RESULT_VARIABLE status ERROR_VARIABLE refusal)
    if(status EQUAL 3 AND refusal MATCHES "does not scatter as the model")
        # The library and the density disagree for this pair: its table is traced instead.
        message(STATUS "(${x}, ${y}): the library disagrees with the density; traced with ${RAYS} rays a block")
        string(APPEND traced "  diffuser-${x}x${y}.bsdf\n")
        execute_process(COMMAND ${PREVIEW} --bsdf ${file} --angles ${x} ${y} --bsdf-traced --bsdf-rays ${RAYS} --bsdf-uniform
                                --index ${INDEX} RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "diffuser-preview --bsdf for (${x}, ${y}) failed (${status}): ${refusal}")
    endif()
endforeach()
string(TIMESTAMP finished %s)
math(EXPR seconds "${finished} - ${started}")

file(GLOB tables RELATIVE ${folder} ${folder}/*.bsdf)
list(SORT tables)
set(sums "")
set(bounds "")
set(blends "")
set(integrals "")
set(unfit "")
set(larger 0)
set(largest 0)
math(EXPR budget_bytes "${BUDGET} * 1048576")
foreach(table IN LISTS tables)
    file(SHA256 ${folder}/${table} sum)
    string(APPEND sums "${sum}  ${table}\n")
    file(SIZE ${folder}/${table} bytes)
    math(EXPR tenths "(${bytes} * 10 + 524288) / 1048576")
    math(EXPR whole "${tenths} / 10")
    math(EXPR decimal "${tenths} % 10")
    set(size "${whole}.${decimal} MiB")
    if(bytes GREATER budget_bytes)
        math(EXPR larger "${larger} + 1")
    endif()
    if(bytes GREATER largest)
        set(largest ${bytes})
        set(largest_size ${size})
    endif()
    # The file's own statements of how closely a reader's interpolation between its rows
    # follows the density, across its steps, and what its integral makes of its TIS.
    file(STRINGS ${folder}/${table} grid REGEX "^# grid: ")
    file(STRINGS ${folder}/${table} steps REGEX "^# steps: ")
    file(STRINGS ${folder}/${table} integral REGEX "^# integral: ")
    file(STRINGS ${folder}/${table} noise REGEX "^# relative noise")
    file(STRINGS ${folder}/${table} dll REGEX "^# NOT A TABLE TO STAND FOR THE DIFFUSER: ")
    # Its own statement of the worst blends between blocks, as it gives them.
    file(STRINGS ${folder}/${table} between REGEX "^# between blocks: ")
    if(between MATCHES "misplaces \\(the integral of [^)]*\\) (.*)$")
        string(APPEND blends "  ${table}: ${CMAKE_MATCH_1}\n")
    endif()
    if(integral MATCHES "is within ([0-9.]+ %) of the block's TIS \\(worst at ([^)]*)\\)")
        string(APPEND integrals "  ${table}: within ${CMAKE_MATCH_1} (worst at ${CMAKE_MATCH_2})\n")
    endif()
    if(dll MATCHES "^# NOT A TABLE TO STAND FOR THE DIFFUSER: (.*) \\(more than")
        # The reasons are parted by semicolons, which a CMake list escapes.
        string(REPLACE "\\;" ";" reasons "${CMAKE_MATCH_1}")
        string(APPEND unfit "  ${table}: ${reasons}\n")
    endif()
    set(across "")
    if(steps MATCHES "bracket every step")
        set(across "; its steps bracketed")
    elseif(steps MATCHES "may miss the density by up to ([0-9.]+ %)")
        set(across "; across its steps up to ${CMAKE_MATCH_1}")
    endif()
    if(noise MATCHES "at most ([0-9.]+ %)")
        string(APPEND bounds "  ${table} (${size}): traced, noise up to ${CMAKE_MATCH_1}\n")
    elseif(grid MATCHES "is within ([0-9.]+ %) of the density, at the centre of a cell read bilinearly from its four corners within ([0-9.]+ %)")
        string(APPEND bounds "  ${table} (${size}): within ${CMAKE_MATCH_1} halfway, ${CMAKE_MATCH_2} at cell centres${across}\n")
    elseif(grid MATCHES "may miss the density by up to ([0-9.]+ %) of it, at the centre of a cell read bilinearly by up to ([0-9.]+ %)")
        string(APPEND bounds "  ${table} (${size}): up to ${CMAKE_MATCH_1} halfway, ${CMAKE_MATCH_2} at cell centres${across} (the size budget stopped the refinement)\n")
    else()
        message(FATAL_ERROR "${table} states no interpolation bound")
    endif()
endforeach()
if(traced STREQUAL "")
    set(traced "  (none: the library agrees with the density for every listed pair)\n")
endif()
if(unfit STREQUAL "")
    set(unfit "  (none)\n")
endif()
list(LENGTH tables count)

file(WRITE ${folder}/README.txt
"Elliptical diffuser ${VERSION}: tabulated BTDF of every listed angle pair
=====================================================================

Each file diffuser-<X>x<Y>.bsdf is the transmission of the diffuser with X and Y direction
angles X and Y (degrees), in the plain-text BSDF Data Interchange format (ScatterType BTDF),
written by diffuser-preview ${VERSION} from the model's density: every value is the plate's
BTDF at its grid direction to six digits (no rays), and every TIS the density's share out
of the plate. Where the diffuser's facets tilt less than 20 degrees the accept rule keeps
every attempt and the density is exact; where they tilt further it carries the accept
share swept from the library's own arithmetic, and there the values and TIS hold to within
that share's stated error, which each file's "values:" line gives. Before writing, the
library is traced at three blocks of each table and checked against the density by a
chi-square test. For narrow elongated pairs no table within a file budget holds the
diffuser at every plane of incidence: use the DLL; or a table for one plane of incidence
(--bsdf-rotations 90; see "Use the DLL" below for what it means and which files say so).

What a table is: the diffuser on the front face of a thin plate of index ${INDEX} in air, its
back face flat and uncoated. TIS is the fraction of the incident power that leaves through
the back face: it includes the front face's Fresnel test (the diffuser's own transmittance)
and the loss to total internal reflection at the back face, not the back face's own Fresnel
reflection. So the table belongs on a surface in air. The format's AngleOfIncidence is the
angle of the specular transmitted ray; for a plate in air that equals the angle of incidence.
Angles of incidence: 0 to 60 in steps of 10, then 65, 70, 75, 77.5 and 80 degrees.

Rotations: a round pair (X = Y) has one sample rotation (Symmetry Asymmetrical): its pattern
is the same at every rotation. An elongated pair has the full turn (Symmetry ASymmetrical4D),
0 up to but not including 360, in steps of 45, 30, 22.5 or 15 degrees as the pair is more
elongated. Sample rotation r is the angle from the sample's +X axis (the diffuser's X
direction) to the normal of the plane of incidence: at rotation r the light arrives from
azimuth r - 90 degrees about the surface normal, measured from +X towards +Y. Only rotations
0 to 90 are traced; the others are exact copies by the diffuser's mirror symmetry.

Scatter angles: radial angle from the direction of direct transmission; azimuth about it, 0
pointing from that direction towards the sample normal, 90 along the normal of the plane of
incidence, counter-clockwise looking back along the beam; azimuth 360 repeats 0.

Between rows: every interval between neighbouring radial angles and azimuths of every block
is judged, halfway along it, against the density. Where the density is smooth the rows are
halved wherever a reader interpolating linearly misses it by more than 1 % (where it is
above 1 % of the block's peak), down to 0.01 deg radially and 0.02 deg in azimuth, unless
the file's size budget (${BUDGET} MiB) stops the refinement first. Where the density steps
(the horizon, where a facet can no longer refract or the density falls to 0, the accept
share's steps in tilt, the edge of the replaced rays' cap) rows on either side bracket the
step where the budget allows, adding at most a quarter to the file. Each file's comment
lines (#) say how it was made and state what is left: halfway between rows where the
density is smooth, at the centres of cells read bilinearly from their four corners, and
across the steps not bracketed. The budget bounds the refinement, not the first grid (5
deg azimuths, the pair's radial angles, every rotation and angle of incidence): ${larger} of
the ${count} files are larger than ${BUDGET} MiB, their first grid alone being so, the largest
${largest_size}. Sizes and bounds:
${bounds}
Integrals: a reader integrating a block's BTDF cos over the sphere, bilinear between the
rows, against the block's TIS, the worst block of each file as it states it:
${integrals}
Traced instead: where the library traced at the check disagrees with the density, the
table is traced through the library (${RAYS} rays a block, seed 1, azimuths every 5 deg), its values estimated
from the rays with the noise its comments state:
${traced}
Between blocks: the tables hold the density at their rotations and angles of incidence. A reader
blending neighbouring blocks for a plane of incidence between two rotations sees two turned
patterns; for narrow elongated pairs that is far from the diffuser's pattern there. Each
file's comments state the power such a blend misplaces halfway between two rotations and
between two angles of incidence (of the mean of the blend's and the density's power on the
table's grid, so at most 200 %), at the worst place, and there how much narrower or wider
the blend is across the plane of incidence than the density. Where a blend misplaced more
than 5 % of the power and the budget left room, the table has the mid-rotation or
mid-incidence as blocks of their own, so the rotations and angles of incidence listed above
are where a table starts, not always all it has:
${blends}
The library itself (the DLL) is exact for every plane of incidence.

Use the DLL; or a table for one plane of incidence: a file whose stated errors pass what a
table may be off by (a blend misplacing more than 10 % of the power, a value between rows
more than 10 % off the density, or a reader's integral more than 5 % off its TIS) says so
in its first lines. For these pairs no table within a file budget holds the diffuser; use
the DLL, or write a table of the one plane of incidence the design needs:
  diffuser-preview --bsdf diffuser-60x1-r90.bsdf --angles 60 1 --bsdf-rotations 90
tabulates only sample rotation 90 (the plane of incidence the sample's xz-plane, which
holds its X direction) at every angle of incidence; a reader turns that one pattern with
every plane of incidence, so it is right for light in that plane only. The files past
those limits:
${unfit}
Written in ${seconds} s.

SHA-256 checksums:
${sums}")

file(REMOVE ${ZIP})
get_filename_component(zip_folder ${ZIP} DIRECTORY)
file(MAKE_DIRECTORY ${zip_folder})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${NAME}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot pack ${ZIP}")
endif()
message(STATUS "Wrote ${ZIP} (${seconds} s)")
