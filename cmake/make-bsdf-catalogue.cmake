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
foreach(table IN LISTS tables)
    file(SHA256 ${folder}/${table} sum)
    string(APPEND sums "${sum}  ${table}\n")
    # The file's own statement of how closely linear interpolation between its rows
    # follows the density.
    file(STRINGS ${folder}/${table} grid REGEX "^# grid: ")
    file(STRINGS ${folder}/${table} noise REGEX "^# relative noise")
    # Its own statement of the worst blends between blocks, as it gives them.
    file(STRINGS ${folder}/${table} between REGEX "^# between blocks: ")
    if(between MATCHES "misplaces \\(the integral of [^)]*\\) (.*)$")
        string(APPEND blends "  ${table}: ${CMAKE_MATCH_1}\n")
    endif()
    if(noise MATCHES "at most ([0-9.]+ %)")
        string(APPEND bounds "  ${table}: traced, noise up to ${CMAKE_MATCH_1}\n")
    elseif(grid MATCHES "is within ([0-9.]+ %) of the density")
        string(APPEND bounds "  ${table}: within ${CMAKE_MATCH_1} everywhere\n")
    elseif(grid MATCHES "may miss the density by up to ([0-9.]+ %)")
        string(APPEND bounds "  ${table}: up to ${CMAKE_MATCH_1} (the size budget stopped the refinement)\n")
    else()
        message(FATAL_ERROR "${table} states no interpolation bound")
    endif()
endforeach()

file(WRITE ${folder}/README.txt
"Elliptical diffuser ${VERSION}: tabulated BTDF of every listed angle pair
=====================================================================

Each file diffuser-<X>x<Y>.bsdf is the transmission of the diffuser with X and Y direction
angles X and Y (degrees), in the plain-text BSDF Data Interchange format (ScatterType BTDF),
written by diffuser-preview ${VERSION} from the model's density: every value is the plate's
BTDF at its grid direction, exactly (no rays, no noise), and every TIS the density's share
out of the plate. Before writing, the library is traced at three blocks of each table and
checked against the density by a chi-square test.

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

Between rows: a reader interpolating linearly between neighbouring radial angles and
azimuths of one block reads, halfway between them, a value within 1 % of the density
wherever it is above 1 % of the block's peak, except across the density's own steps (the
horizon, the steps of the facets' accept rule), where the rows are refined to 0.005 deg
radially and 0.01 deg in azimuth; a file whose size budget (${BUDGET} MiB) stopped the
refinement says how far off it may be. Each file's comment lines (#) say how it was made
and state its bound:
${bounds}
Traced instead: where the library traced at the check disagrees with the density, the
table is traced through the library (${RAYS} rays a block, seed 1, azimuths every 5 deg), its values estimated
from the rays with the noise its comments state:
${traced}
Between blocks: the tables are exact at their rotations and angles of incidence. A reader
blending neighbouring blocks for a plane of incidence between two rotations sees two turned
patterns; for narrow elongated pairs that is far from the diffuser's pattern there. Each
file's comments state the power such a blend misplaces halfway between two rotations and
between two angles of incidence, at the worst place, and there how much narrower or wider
the blend is across the plane of incidence than the density. Where a blend misplaced more
than 5 % of the power and the budget left room, the table has the mid-rotation or
mid-incidence as blocks of their own, so the rotations and angles of incidence listed above
are where a table starts, not always all it has:
${blends}
The library itself (the DLL) is exact for every plane of incidence.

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
