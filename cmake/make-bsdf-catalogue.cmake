# Writes the ready-made BSDF tables: one file per listed pair, traced by diffuser-preview
# --all --bsdf at a fixed ray count, a README.txt saying what they are, with their SHA-256
# checksums, all packed into ZIP. Called by the bsdf-catalogue target with
#   -DPREVIEW=<diffuser-preview> -DNAME=<folder name> -DSTAGE=<work folder> -DZIP=<zip>
#   -DVERSION=<version> -DRAYS=<rays per block> -DINDEX=<substrate index>
set(folder ${STAGE}/${NAME})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${STAGE})
string(TIMESTAMP started %s)
execute_process(COMMAND ${PREVIEW} --all --bsdf ${folder} --bsdf-rays ${RAYS} --index ${INDEX}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "diffuser-preview --all --bsdf failed (${status})")
endif()
string(TIMESTAMP finished %s)
math(EXPR seconds "${finished} - ${started}")

file(GLOB tables RELATIVE ${folder} ${folder}/*.bsdf)
list(SORT tables)
set(sums "")
foreach(table IN LISTS tables)
    file(SHA256 ${folder}/${table} sum)
    string(APPEND sums "${sum}  ${table}\n")
endforeach()

file(WRITE ${folder}/README.txt
"Elliptical diffuser ${VERSION}: tabulated BTDF of every listed angle pair
=====================================================================

Each file diffuser-<X>x<Y>.bsdf is the transmission of the diffuser with X and Y direction
angles X and Y (degrees), in the plain-text BSDF Data Interchange format (ScatterType BTDF),
traced by diffuser-preview ${VERSION} with ${RAYS} rays per block (seed 1).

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

Each file's comment lines (#) say how it was made and how noisy it is.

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
message(STATUS "Wrote ${ZIP} (${seconds} s of tracing)")
