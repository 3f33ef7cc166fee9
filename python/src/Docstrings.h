// SPDX-License-Identifier: MIT
// The docstrings of the compiled module, in numpydoc form: what help() and
// the reference show for each class, property, method and function of
// velmora._velmora. Each is named by what it documents: `GeomWire` is the
// class's, `GeomWire_set_index` its method's (Python's dotted name with `_`
// for the dot; `GeomWire_lt` is __lt__'s), `module` the module's.
//
// Those of classes and properties begin and end with a newline; those of
// functions and methods do neither, since pybind11 puts the signature line
// and a blank line before them and a newline after. Every Examples section
// is a doctest (docs/run_doctests.py runs them all).
#ifndef VELMORA_PYTHON_SRC_DOCSTRINGS_H
#define VELMORA_PYTHON_SRC_DOCSTRINGS_H

namespace Velmora::python::doc {

// Supplies the text that Python's help() shows, as constants with no code to run. The entries are
// constexpr pointers to string literals, which live as long as the program, so nobody frees them;
// inline lets several source files include the header without duplicate definitions. The Examples
// sections are executed, so the wording of a repr, an error message or a dtype here is also a test
// expectation and has to change together with the binding. The texts build on one another:
// coordinates make wires, two wires make a crossing point, distinct points make cells, and the
// array results refer to those cells by number.
inline constexpr const char* module =
    "Compiled part of velmora: the library's classes and the array tiling.";

// The raw-string delimiter lets the text hold quotes and parentheses freely; the literal ends at
// the first )doc" and nowhere earlier. In the example 2**31 = 2147483648 is one above the largest
// signed 32-bit value, yet it fits a long long, so integerOf in Convert.h returns it and the
// 32-bit range test has to come after that call. A bool needs its own test there, because Python's
// bool has __index__ and would otherwise pass as 0 or 1. GeomWire(2, 0, 0, 3) is ill-formed
// because two of its coordinates are 0.
inline constexpr const char* GeomWire = R"doc(
GeomWire(ident, x, y, z)

One straight wire of the integer lattice.

A wire is well-formed when exactly one coordinate is 0, its axis (an
x-wire has x == 0), and the other two are positive. Any other wire is
ill-formed: a valid object that crosses nothing and that a
GeomDataSource never stores. Two well-formed wires with the same
coordinates are the same lattice wire; ``index`` and ``ident`` play no
part in that. An object made by ``__new__`` without ``__init__`` refuses
every use with TypeError.

Parameters
----------
ident : int
    The caller's number for the wire; the library never reads it.
x, y, z : int
    The coordinates: any signed 32-bit integers, ill-formed ones
    included.

Raises
------
TypeError
    When an argument is not an integer (Python's or numpy's; a bool is
    not one), naming the argument.
OverflowError
    When an argument lies outside the signed 32-bit range, naming it.

See Also
--------
GeomDataSource.wiresCrossCoord : Where two wires cross.
tile : Wires given as integer arrays, for bulk work.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w
GeomWire(ident=1, (0, 2, 3), index=0)
>>> w.is_well_formed(), GeomWire(2, 0, 0, 3).is_well_formed()
(True, False)
>>> GeomWire(1, 2**31, 2, 3)
Traceback (most recent call last):
    ...
OverflowError: GeomWire: x = 2147483648 lies outside the signed 32-bit range
)doc";

// An assignment prints nothing in a Python session, so the example shows the new value through the
// repr, which contains index: after w.index = 4 the expected text ends in index=4. If the repr
// stopped showing index, this example would fail although the property still worked.
inline constexpr const char* GeomWire_index = R"doc(
The caller's number for the wire, 0 until set.

The library never reads it: it plays no part in the wire order or in
which lattice wire this is. Setting it takes any signed 32-bit integer
(OverflowError outside that range, TypeError for anything but an
integer).

See Also
--------
GeomWire.set_index : Set it and return it.
GeomWire.ident : The number given at construction.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w.index
0
>>> w.index = 4
>>> w
GeomWire(ident=1, (0, 2, 3), index=4)
)doc";

// Unlike index, which starts at 0, this number has to be given to the constructor. Since it takes
// no part in identity, GeomWire(7, 0, 2, 3) and GeomWire(1, 0, 2, 3) count as one lattice wire,
// and a registry that holds one of them drops the other.
inline constexpr const char* GeomWire_ident = R"doc(
The number given at construction.

The library never reads it: two wires with the same coordinates are the
same lattice wire whatever their ``ident``. Setting it takes any signed
32-bit integer (OverflowError outside that range, TypeError for anything
but an integer).

See Also
--------
GeomWire.index : The caller's other number.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(7, 0, 2, 3).ident
7
)doc";

// Setters see one coordinate at a time, so they cannot insist on a well-formed result. Turning the
// x-wire (0, 2, 3) into the y-wire (5, 0, 3) passes through (5, 2, 3), which has no 0 and is
// ill-formed, until y is set to 0 as well. The example stops at that middle state, hence the
// False.
inline constexpr const char* GeomWire_x = R"doc(
The coordinate along x; 0 for an x-wire.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer); the wire may become
ill-formed.

See Also
--------
GeomWire.get_coord : All three coordinates.
GeomWire.is_well_formed : Whether the coordinates form a wire.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w.x
0
>>> w.x = 5
>>> w.is_well_formed()
False
)doc";

// A 0 here marks the direction and not a place: (5, 0, 3) runs along y at x = 5 and z = 3. Setting
// y to a positive value on that wire leaves no 0 coordinate, so it stops crossing anything until
// another coordinate becomes 0.
inline constexpr const char* GeomWire_y = R"doc(
The coordinate along y; 0 for a y-wire.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer); the wire may become
ill-formed.

See Also
--------
GeomWire.get_coord : All three coordinates.
GeomWire.is_well_formed : Whether the coordinates form a wire.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 5, 0, 3).y
0
)doc";

// For the x-wire (0, 2, 3) of the example, z = 3 is one of its two fixed places. It is also the
// value compared when the wire meets a y-wire, since z is then the axis that belongs to neither of
// them.
inline constexpr const char* GeomWire_z = R"doc(
The coordinate along z; 0 for a z-wire.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer); the wire may become
ill-formed.

See Also
--------
GeomWire.get_coord : All three coordinates.
GeomWire.is_well_formed : Whether the coordinates form a wire.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3).z
3
)doc";

// Returning the argument is what makes the call print 5 in the example, where the plain assignment
// w.index = 5 would print nothing. The second expected 5 comes from reading the attribute back, so
// the example covers the stored value as well as the returned one.
inline constexpr const char* GeomWire_set_index =
    R"doc(Store ``index`` as the wire's ``index`` and return it.

The earlier value is replaced; nothing else changes.

Parameters
----------
index : int
    The new number, a signed 32-bit integer.

Returns
-------
int
    ``index``.

Raises
------
TypeError
    When ``index`` is not an integer (a bool is not one).
OverflowError
    When ``index`` lies outside the signed 32-bit range.

See Also
--------
GeomWire.index : The number, read and written as an attribute.

Examples
--------
>>> from velmora import GeomWire
>>> w = GeomWire(1, 0, 2, 3)
>>> w.set_index(5)
5
>>> w.index
5)doc";

// A tuple cannot be changed in place, so moving a wire goes through the x, y and z attributes. For
// an x-wire the 0 is part of the result, as in (0, 2, 3); the crossing rule depends on that 0 to
// know the axis.
inline constexpr const char* GeomWire_get_coord = R"doc(Return the coordinates (x, y, z).

The tuple is a copy: changing the wire later does not change it.

Returns
-------
tuple of int
    ``(x, y, z)``.

See Also
--------
GeomWire.x : One coordinate, writable.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3).get_coord()
(0, 2, 3))doc";

// The three ill-formed wires fail for different reasons: (0, 0, 3) has two zeros, (0, -2, 3) has
// one zero but a negative coordinate, and (1, 2, 3) has no zero. Counting zeros alone would accept
// the second, so the sign of the other two coordinates has to be tested too.
inline constexpr const char* GeomWire_is_well_formed = R"doc(Tell whether the wire is well-formed.

A wire is well-formed when exactly one coordinate is 0 and the other two
are positive. An ill-formed wire crosses nothing, is never stored by a
GeomDataSource, and is equivalent to every wire in the wire order.

Returns
-------
bool
    True for a well-formed wire.

See Also
--------
GeomWire.__lt__ : The wire order, defined on well-formed wires.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3).is_well_formed()
True
>>> [GeomWire(1, *c).is_well_formed() for c in [(0, 0, 3), (0, -2, 3), (1, 2, 3)]]
[False, False, False])doc";

// Axis is compared first, so (0, 2, 3) precedes (5, 0, 3) without looking at the numbers. Within
// the x-wires z outranks y: (0, 9, 1) comes before (0, 1, 2). The last pair is False because (-1,
// 0, 3) has a negative coordinate. Sorting ill-formed wires breaks the ordering rules: such a wire
// is equivalent to both a and b even where a < b, so equivalence is no longer transitive and a
// sort has no defined outcome.
inline constexpr const char* GeomWire_lt =
    R"doc(Tell whether this wire orders strictly before ``other``.

The wire order reads only the coordinates: x-wires before y-wires before
z-wires; x-wires by (z, y), y-wires by (z, x), z-wires by (y, x). It is
False when either wire is ill-formed, so it is a strict weak ordering
over well-formed wires only: sort only those.

Parameters
----------
other : GeomWire
    The wire to compare with.

Returns
-------
bool
    True when both wires are well-formed and this one comes first.

See Also
--------
GeomWire.is_well_formed : Whether a wire takes part in the order.
GeomDataSource.get_wires : Wires kept in this order.

Examples
--------
>>> from velmora import GeomWire
>>> GeomWire(1, 0, 2, 3) < GeomWire(2, 5, 0, 3)
True
>>> GeomWire(2, 5, 0, 3) < GeomWire(1, 0, 2, 3)
False
>>> GeomWire(1, 0, 2, 3) < GeomWire(3, -1, 0, 3)
False)doc";

// Because the crossing test ignores what is stored, the GeomWire with ident 2 in the example can
// be tested without having been added. For the same reason an empty GeomDataSource is enough
// wherever one is passed to Tiling.CreateCell. The add_wire call gives None, which is why no
// output line follows it.
inline constexpr const char* GeomDataSource = R"doc(
GeomDataSource()

A registry of wires in the wire order, and the crossing test.

The registry holds only well-formed wires, at most one per lattice wire,
each a copy of the first wire offered for it. The crossing test reads
only the two wires it is given, never the registry: every
GeomDataSource, empty or not, gives the same answer. An object made by
``__new__`` without ``__init__`` refuses every use with TypeError.

See Also
--------
GeomWire : The wires it holds.
Tiling.CreateCell : Probes lists of wires with this crossing test.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> source.add_wire(GeomWire(1, 0, 2, 3))
>>> source.get_wires()
[GeomWire(ident=1, (0, 2, 3), index=0)]
>>> source.wiresCrossCoord(GeomWire(1, 0, 2, 3), GeomWire(2, 5, 0, 3))
(5, 2, 3)
)doc";

// Of the three offers in the example one is kept: (0, 2, 3) with ident 1 goes in, the same
// coordinates with ident 2 are dropped, and (1, 2, 3) has no 0 coordinate. It follows that
// offering a wire again with a new ident or index does not update the one held. Code that needs
// the later numbers has to keep them itself.
inline constexpr const char* GeomDataSource_add_wire =
    R"doc(Store a copy of ``wire`` unless it is ill-formed or already held.

When the registry holds the same lattice wire already, nothing is stored
and the wire held keeps its own ``ident`` and ``index``. An ill-formed
wire is never stored. Nothing tells which happened: compare
``len(get_wires())`` when it matters. ``wire`` is only read.

Parameters
----------
wire : GeomWire
    The wire offered.

Raises
------
MemoryError
    When storage runs out; the registry is then unchanged.

See Also
--------
GeomDataSource.get_wires : The wires stored.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> source.add_wire(GeomWire(1, 0, 2, 3))
>>> source.add_wire(GeomWire(2, 0, 2, 3))  # the same lattice wire
>>> source.add_wire(GeomWire(3, 1, 2, 3))  # ill-formed
>>> source.get_wires()
[GeomWire(ident=1, (0, 2, 3), index=0)])doc";

// The result does not follow the order of adding. In the example the y-wire (5, 0, 3) is added
// first and comes out second, because x-wires precede y-wires. A position in this list can
// therefore shift when another wire is added, so it is no lasting number for a wire.
inline constexpr const char* GeomDataSource_get_wires =
    R"doc(Return copies of the stored wires, in the wire order.

Changing a copy changes nothing in the registry.

Returns
-------
list of GeomWire
    The wires, x-wires by (z, y), then y-wires by (z, x), then z-wires by
    (y, x).

See Also
--------
GeomDataSource.add_wire : Offer a wire.
GeomWire.__lt__ : The wire order.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> for w in [GeomWire(1, 5, 0, 3), GeomWire(2, 0, 2, 3)]:
...     source.add_wire(w)
>>> source.get_wires()
[GeomWire(ident=2, (0, 2, 3), index=0), GeomWire(ident=1, (5, 0, 3), index=0)])doc";

// For (0, 2, 3) and (5, 0, 3) the third axis is z, where both hold 3, and the maxima are max(0, 5)
// = 5, max(2, 0) = 2 and max(3, 3) = 3. The maximum works because the 0 of one wire meets a
// positive value of the other. Equality on the third axis must be tested first: (0, 2, 4) and (5,
// 0, 3) would give (5, 2, 4), which is not on the second wire. The last example uses print because
// a bare None shows nothing.
inline constexpr const char* GeomDataSource_wiresCrossCoord =
    R"doc(Return the lattice point where two wires cross, or None.

Two wires cross when both are well-formed, their axes differ, and they
stand at the same value on the third axis; the point is then the
component-wise maximum of their coordinates, every component positive.
The test is symmetric and reads only the two wires.

Parameters
----------
first, second : GeomWire
    The two wires.

Returns
-------
tuple of int or None
    The crossing point ``(x, y, z)``, or None when the wires do not
    cross (same axis, different third coordinate, or either ill-formed).

See Also
--------
Tiling.CreateCell : The test over lists of wires.
tile : The same test over integer arrays.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire
>>> source = GeomDataSource()
>>> a, b = GeomWire(1, 0, 2, 3), GeomWire(2, 5, 0, 3)
>>> source.wiresCrossCoord(a, b), source.wiresCrossCoord(b, a)
((5, 2, 3), (5, 2, 3))
>>> print(source.wiresCrossCoord(a, GeomWire(3, 0, 7, 3)))
None)doc";

// Both arguments have defaults, so DataMeasureStructure() is a legal record without a key. The
// repr gives counts and not contents, and keeps the plural for one item: two values and one tag
// read "2 values, 1 tags", which the example matches letter by letter.
inline constexpr const char* DataMeasureStructure = R"doc(
DataMeasureStructure(values=(), tags=())

A measurement record: real values, the first its key, and integer tags.

Either part may be empty and their lengths are independent. Only the
first value takes part in ordering (see ``compareDataMeasure``); a
record whose values are empty or start with NaN has no usable key. An
object made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

Parameters
----------
values : sequence of float, optional
    The real values; any sequence or numpy array of numbers.
tags : sequence of int, optional
    The integer tags; any sequence or numpy array of integers.

Raises
------
TypeError
    When ``values`` or ``tags`` is not a sequence of numbers of the kind
    named.

See Also
--------
compareDataMeasure : The order of records by key.
GeomPhysicalWire : A wire holding records by key.

Examples
--------
>>> from velmora import DataMeasureStructure
>>> r = DataMeasureStructure([2.5, 1.0], [7])
>>> r
DataMeasureStructure(2 values, 1 tags)
>>> r.values, r.tags
([2.5, 1.0], [7])
)doc";

inline constexpr const char* DataMeasureStructure_values = R"doc(
The real values; the first one is the record's key.

Reading gives a new list each time, so appending to it changes nothing:
assign a whole sequence to change the record.

See Also
--------
DataMeasureStructure.tags : The integer tags.
compareDataMeasure : The order by the first value.

Examples
--------
>>> from velmora import DataMeasureStructure
>>> r = DataMeasureStructure([2.5])
>>> r.values.append(1.0)
>>> r.values
[2.5]
>>> r.values = [3.0, 1.0]
>>> r.values
[3.0, 1.0]
)doc";

// A record made with tags alone, as in the example, has no values and therefore no key.
// compareDataMeasure answers False for it on either side, and a GeomPhysicalWire passes it over,
// however many tags it carries.
inline constexpr const char* DataMeasureStructure_tags = R"doc(
The integer tags; never part of the order.

Reading gives a new list each time, so appending to it changes nothing:
assign a whole sequence to change the record.

See Also
--------
DataMeasureStructure.values : The real values.

Examples
--------
>>> from velmora import DataMeasureStructure
>>> r = DataMeasureStructure(tags=[1, 2])
>>> r.tags = [4]
>>> r.tags
[4]
)doc";

// With keys 1.0 and 2.0 the first call is True and the reversed one False; the -5.0 stands second
// and is not looked at. False both ways means equivalent, which covers equal keys as well as a
// missing one. Records without a key must stay out of an ordered set: one would be equivalent to
// both 1.0 and 2.0 although those two differ, and lookups would go wrong. GeomPhysicalWire keeps
// that rule by passing them over.
inline constexpr const char* compareDataMeasure =
    R"doc(Tell whether record ``a`` orders strictly before record ``b`` by key.

The key is the first value. The result is False when either record has
no values or either key is NaN; +0.0 and -0.0 are equal. Tags and later
values are ignored. So a record without a usable key is equivalent to every
record; over records with one, this is a strict weak ordering.

Parameters
----------
a, b : DataMeasureStructure
    The records compared.

Returns
-------
bool
    True when both have values and ``a``'s first value is less than
    ``b``'s.

See Also
--------
GeomPhysicalWire.get_dataSet : Records kept in this order.

Examples
--------
>>> from velmora import DataMeasureStructure, compareDataMeasure
>>> one, two = DataMeasureStructure([1.0]), DataMeasureStructure([2.0, -5.0])
>>> compareDataMeasure(one, two), compareDataMeasure(two, one)
(True, False)
>>> compareDataMeasure(DataMeasureStructure(), two)
False
>>> compareDataMeasure(DataMeasureStructure([float("nan")]), two)
False)doc";

// The three tuples of the example each replace one coordinate of (5, 2, 3) by 0. Taking the
// component-wise maximum of two of them leads back to the cell: (0, 2, 3) and (5, 0, 3) give (5,
// 2, 3). This holds for positive coordinates; with a negative one the 0 would win the maximum and
// the point would be lost.
inline constexpr const char* GeomCell = R"doc(
GeomCell(x, y, z)

The record of one lattice point, with a measurement record's data.

Any signed 32-bit coordinates are taken, zero and negative ones included,
and returned unchanged; the library reads none of them back. ``index``
is the caller's number (a Tiling sets it to the cell's position);
``values`` and ``tags`` are empty until ``InitializeCellData``. An object
made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

Parameters
----------
x, y, z : int
    The coordinates.

Raises
------
TypeError
    When an argument is not an integer (a bool is not one), naming it.
OverflowError
    When an argument lies outside the signed 32-bit range, naming it.

See Also
--------
Tiling.get_cells : The cells of a tiling.
TileResult.cells : The cells of a tiling, as an array.

Examples
--------
>>> from velmora import GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c
GeomCell((5, 2, 3), index=0)
>>> c.get_xwire(), c.get_ywire(), c.get_zwire()
((0, 2, 3), (5, 0, 3), (5, 2, 0))
)doc";

// Since the number is writable, it equals the cell's place in get_cells() as long as the caller
// leaves it alone. Code that matches cells to the numbers from get_wireToCells() should go by the
// place in the list when index may have been changed.
inline constexpr const char* GeomCell_index = R"doc(
The caller's number for the cell, 0 until set.

A Tiling sets it to the cell's position in ``get_cells()``. Setting it
takes any signed 32-bit integer (OverflowError outside that range,
TypeError for anything but an integer).

See Also
--------
GeomCell.set_index : Set it and return it.

Examples
--------
>>> from velmora import GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.index = 2
>>> c
GeomCell((5, 2, 3), index=2)
)doc";

// The argument comes back unchanged, so the call can stand inside a larger expression. The example
// reads the attribute afterwards to show that 3 was stored and not merely echoed.
inline constexpr const char* GeomCell_set_index =
    R"doc(Store ``index`` as the cell's ``index`` and return it.

The earlier value is replaced; nothing else changes.

Parameters
----------
index : int
    The new number, a signed 32-bit integer.

Returns
-------
int
    ``index``.

Raises
------
TypeError
    When ``index`` is not an integer (a bool is not one).
OverflowError
    When ``index`` lies outside the signed 32-bit range.

See Also
--------
GeomCell.index : The number, read and written as an attribute.

Examples
--------
>>> from velmora import GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.set_index(3)
3
>>> c.index
3)doc";

// Unlike GeomWire.x this one has no setter, so a cell keeps naming the lattice point it was made
// for. To stand for another point, a new GeomCell is needed.
inline constexpr const char* GeomCell_x = R"doc(
The coordinate along x, read-only.

Any signed 32-bit value given at construction, unchanged.

See Also
--------
GeomCell.get_coord : All three coordinates.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).x
5
)doc";

// The example cell has three different coordinates, so a getter bound to the wrong field would
// show: y has to print 2, where x would print 5 and z would print 3.
inline constexpr const char* GeomCell_y = R"doc(
The coordinate along y, read-only.

Any signed 32-bit value given at construction, unchanged.

See Also
--------
GeomCell.get_coord : All three coordinates.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).y
2
)doc";

// A 0 or a negative number is ordinary data here. In a GeomWire a 0 names the axis, but a GeomCell
// has no such rule, so z = 0 does not make the cell invalid; it only affects whether the wires
// derived from it are well-formed.
inline constexpr const char* GeomCell_z = R"doc(
The coordinate along z, read-only.

Any signed 32-bit value given at construction, unchanged.

See Also
--------
GeomCell.get_coord : All three coordinates.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).z
3
)doc";

// The 2 printed in the example is what InitializeCellData returns, the number of tags in [7, 8];
// the record has one value. An empty list does not show that the call is still to come, because a
// record without values leaves the same state.
inline constexpr const char* GeomCell_values = R"doc(
The values of the last record given, read-only.

Empty until ``InitializeCellData``, which replaces them; each read gives
a new list.

See Also
--------
GeomCell.InitializeCellData : Replace values and tags.
GeomCell.tags : The tags of the same record.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.values
[]
>>> c.InitializeCellData(DataMeasureStructure([2.5], [7, 8]))
2
>>> c.values
[2.5]
)doc";

// Values and tags are taken together from one record, so the two lists cannot come from different
// records. Their lengths need not agree: in the example one value stands beside two tags, and
// entry i of one has no defined link to entry i of the other.
inline constexpr const char* GeomCell_tags = R"doc(
The tags of the last record given, read-only.

Empty until ``InitializeCellData``, which replaces them; each read gives
a new list.

See Also
--------
GeomCell.InitializeCellData : Replace values and tags.
GeomCell.values : The values of the same record.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.InitializeCellData(DataMeasureStructure([2.5], [7, 8]))
2
>>> c.tags
[7, 8]
)doc";

// The example uses (5, -2, 0) because neither the negative y nor the zero z is refused or
// adjusted. A caller that needs a real crossing point has to check for positive coordinates
// itself.
inline constexpr const char* GeomCell_get_coord = R"doc(Return the cell's coordinates (x, y, z).

The values given at construction, unchanged, whatever their sign.

Returns
-------
tuple of int
    ``(x, y, z)``.

See Also
--------
GeomCell.get_xwire : The wire along x through the cell.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, -2, 0).get_coord()
(5, -2, 0))doc";

// The x of the cell is replaced by 0 and does not influence the result, so the cells (5, 2, 3) and
// (9, 2, 3) share the wire (0, 2, 3). What can make it ill-formed is y or z: the cell (5, -2, 3)
// gives (0, -2, 3), with a negative coordinate.
inline constexpr const char* GeomCell_get_xwire =
    R"doc(Return the coordinates of the wire along x through the cell: (0, y, z).

For a cell whose coordinates are all positive, the three wires through
it are well-formed and any two cross exactly at the cell; otherwise the
result may be ill-formed.

Returns
-------
tuple of int
    ``(0, y, z)``.

See Also
--------
GeomCell.get_ywire : The wire along y.
GeomCell.get_zwire : The wire along z.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).get_xwire()
(0, 2, 3))doc";

// Two cells are needed in the example because the failure depends on x and z. In (5, 2, 3) both
// are positive, and clearing y gives (5, 0, 3). In (0, 5, 6) x is 0 already, so clearing y leaves
// two zeros and the result no longer says along which axis it runs.
inline constexpr const char* GeomCell_get_ywire =
    R"doc(Return the coordinates of the wire along y through the cell: (x, 0, z).

For a cell whose coordinates are all positive the result is a
well-formed wire; otherwise it may be ill-formed (for (0, 5, 6) it is
(0, 0, 6)).

Returns
-------
tuple of int
    ``(x, 0, z)``.

See Also
--------
GeomCell.get_xwire : The wire along x.
GeomCell.get_zwire : The wire along z.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).get_ywire(), GeomCell(0, 5, 6).get_ywire()
((5, 0, 3), (0, 0, 6)))doc";

// The z of the cell is dropped, so it cannot be recovered from this result alone. Together with
// get_xwire() it can: the component-wise maximum of (5, 2, 0) and (0, 2, 3) is (5, 2, 3), the cell
// of the example.
inline constexpr const char* GeomCell_get_zwire =
    R"doc(Return the coordinates of the wire along z through the cell: (x, y, 0).

For a cell whose coordinates are all positive the result is a
well-formed wire; otherwise it may be ill-formed.

Returns
-------
tuple of int
    ``(x, y, 0)``.

See Also
--------
GeomCell.get_xwire : The wire along x.
GeomCell.get_ywire : The wire along y.

Examples
--------
>>> from velmora import GeomCell
>>> GeomCell(5, 2, 3).get_zwire()
(5, 2, 0))doc";

// The result counts tags and says nothing about values: the record of the example has two values
// and one tag, so the call gives 1. A result of 0 therefore means a record without tags and is no
// sign of failure. Because the data is copied, changing the record afterwards does not reach the
// cell; the call has to be repeated.
inline constexpr const char* GeomCell_InitializeCellData =
    R"doc(Replace the cell's values and tags with those of ``record``.

Nothing of an earlier record remains; ``record`` itself is copied, not
changed.

Parameters
----------
record : DataMeasureStructure
    The record whose values and tags the cell takes.

Returns
-------
int
    The number of tags now held, whatever the values hold.

See Also
--------
GeomCell.values : The values taken.
GeomCell.tags : The tags taken.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomCell
>>> c = GeomCell(5, 2, 3)
>>> c.InitializeCellData(DataMeasureStructure([1.0, 2.0], [4]))
1
>>> c.values, c.tags
([1.0, 2.0], [4]))doc";

// There are no coordinates and no index here, so this record cannot stand in for a GeomCell. Its
// repr has the form of the constructor call, and the example relies on exactly that text.
inline constexpr const char* KORVAXCell = R"doc(
KORVAXCell(ident)

A minimal cell record holding one integer.

The library never reads it. An object made by ``__new__`` without
``__init__`` refuses every use with TypeError.

Parameters
----------
ident : int
    The integer held, signed 32-bit.

Raises
------
TypeError
    When ``ident`` is not an integer (a bool is not one).
OverflowError
    When ``ident`` lies outside the signed 32-bit range.

See Also
--------
GeomCell : The record of a lattice point.

Examples
--------
>>> from velmora import KORVAXCell
>>> KORVAXCell(7)
KORVAXCell(7)
)doc";

// Negative numbers are accepted, as the -1 of the example shows; the limits are -2147483648 and
// 2147483647. The assignment replaces the number given at construction, which is not kept anywhere
// else.
inline constexpr const char* KORVAXCell_ident = R"doc(
The integer given at construction.

Setting it takes any signed 32-bit integer (OverflowError outside that
range, TypeError for anything but an integer).

See Also
--------
KORVAXCell : The record that holds it.

Examples
--------
>>> from velmora import KORVAXCell
>>> c = KORVAXCell(7)
>>> c.ident = -1
>>> c.ident
-1
)doc";

// Being a GeomWire, such an object passes the type test of Tiling.CreateCell and can stand in any
// of its three lists. The 1 printed by the example is the count of tags in [7]. The constructor
// takes no record, so between construction and InitializeWireData the wire is usable for crossings
// while both data lists are empty.
inline constexpr const char* GeomComputationalWire = R"doc(
GeomComputationalWire(ident, x, y, z)

A wire carrying one measurement record.

The wire part behaves exactly as a GeomWire (it is one, and tiles as
one); ``values`` and ``tags`` are empty until ``InitializeWireData``. An
object made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

Parameters
----------
ident : int
    The caller's number for the wire; the library never reads it.
x, y, z : int
    The coordinates, signed 32-bit, ill-formed ones included.

Raises
------
TypeError
    When an argument is not an integer (a bool is not one), naming it.
OverflowError
    When an argument lies outside the signed 32-bit range, naming it.

See Also
--------
GeomWire : The wire part.
GeomPhysicalWire : A wire carrying many records, by key.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomComputationalWire
>>> w = GeomComputationalWire(1, 0, 2, 3)
>>> w.InitializeWireData(DataMeasureStructure([2.5], [7]))
1
>>> w.get_coord(), w.values, w.tags
((0, 2, 3), [2.5], [7])
)doc";

// The example reads the property before a record was given. The same [] would appear after
// InitializeWireData with a record that has tags but no values, so a caller who must tell the two
// apart has to remember whether the call was made.
inline constexpr const char* GeomComputationalWire_values = R"doc(
The values of the last record given, read-only.

Empty until ``InitializeWireData``, which replaces them; each read gives
a new list.

See Also
--------
GeomComputationalWire.InitializeWireData : Replace values and tags.

Examples
--------
>>> from velmora import GeomComputationalWire
>>> GeomComputationalWire(1, 0, 2, 3).values
[]
)doc";

// The length of this list equals what the latest InitializeWireData returned. As each read builds
// a new list, appending to the result leaves the wire as it was; another record is the way to
// change it.
inline constexpr const char* GeomComputationalWire_tags = R"doc(
The tags of the last record given, read-only.

Empty until ``InitializeWireData``, which replaces them; each read gives
a new list.

See Also
--------
GeomComputationalWire.InitializeWireData : Replace values and tags.

Examples
--------
>>> from velmora import GeomComputationalWire
>>> GeomComputationalWire(1, 0, 2, 3).tags
[]
)doc";

// The second call of the example shows replacement, not merging: its record has no tags, so the
// earlier [4, 5] disappears and the count falls from 2 to 0. To keep old tags, a caller has to put
// them into the new record first.
inline constexpr const char* GeomComputationalWire_InitializeWireData =
    R"doc(Replace the wire's values and tags with those of ``record``.

Nothing of an earlier record remains; ``record`` itself is copied, not
changed. The coordinates, ``ident`` and ``index`` stay as they are.

Parameters
----------
record : DataMeasureStructure
    The record whose values and tags the wire takes.

Returns
-------
int
    The number of tags now held, whatever the values hold.

See Also
--------
GeomComputationalWire.values : The values taken.
GeomComputationalWire.tags : The tags taken.

Examples
--------
>>> from velmora import DataMeasureStructure, GeomComputationalWire
>>> w = GeomComputationalWire(1, 0, 2, 3)
>>> w.InitializeWireData(DataMeasureStructure([1.0], [4, 5]))
2
>>> w.InitializeWireData(DataMeasureStructure([3.0]))
0
>>> w.values, w.tags
([3.0], []))doc";

// Four records are offered in the example and two stay. Key 2.0 is stored, then 1.0; [2.0, 9.0] is
// dropped because its key 2.0 is held already, although its second value differs; the empty record
// has no key. The survivors come out as 1.0, 2.0 by key and not in the order offered. Putting a
// keyless record into the set would break its order, as compareDataMeasure finds such a record
// equivalent to all others.
inline constexpr const char* GeomPhysicalWire = R"doc(
GeomPhysicalWire(ident, x, y, z, records=())

A wire carrying a set of measurement records, ordered by key, one per key.

The key of a record is its first value. A record without a usable key
(no values, or a first value that is NaN) is passed over, and of records
with equal keys the first offered stays; the counts that the adding
methods return are of records offered, not stored. The wire part
behaves exactly as a GeomWire. An object made by ``__new__`` without
``__init__`` refuses every use with TypeError.

Parameters
----------
ident : int
    The caller's number for the wire; the library never reads it.
x, y, z : int
    The coordinates, signed 32-bit, ill-formed ones included.
records : sequence of DataMeasureStructure, optional
    The records offered, in order, as ``InitializeWireDataSet`` takes
    them.

Raises
------
TypeError
    When a coordinate or ``ident`` is not an integer, naming it, or
    ``records`` holds something other than records.
OverflowError
    When a coordinate or ``ident`` lies outside the signed 32-bit range,
    naming it.

See Also
--------
compareDataMeasure : The order of the records.
GeomComputationalWire : A wire carrying one record.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([2.0]), R([1.0]), R([2.0, 9.0]), R()])
>>> [r.values for r in w.get_dataSet()]
[[1.0], [2.0]]
)doc";

// The record with key 3.0 is offered first and comes out second, since -1.0 is smaller. The repr
// does not show keys, so the tag counts carry the proof: 0 tags belongs to the key -1.0 and 1 tags
// to the key 3.0. The length of this list is the way to learn how many records were stored.
inline constexpr const char* GeomPhysicalWire_get_dataSet =
    R"doc(Return copies of the stored records, in ascending key order.

Changing a copy changes nothing on the wire.

Returns
-------
list of DataMeasureStructure
    The records, one per key.

See Also
--------
GeomPhysicalWire.addWireDataSet : Offer records.
compareDataMeasure : The order by key.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([3.0], [1]), R([-1.0])])
>>> w.get_dataSet()
[DataMeasureStructure(1 values, 0 tags), DataMeasureStructure(1 values, 1 tags)])doc";

// In the example 1.0 is new and stored, 2.0 is held from construction, and NaN is no key, so the
// call returns 3 while the set grows by one. The cap is the largest signed 32-bit integer. Failure
// is not all-or-nothing: when memory runs out at the third record, the first two may already be in
// the set. Offering the whole sequence again is harmless, because keys already held are skipped.
inline constexpr const char* GeomPhysicalWire_addWireDataSet =
    R"doc(Offer each record of ``records``, in order, to the wire's set.

A record is stored unless it has no usable key or the set holds its key
already. The records stored before stay.

Parameters
----------
records : sequence of DataMeasureStructure
    The records offered.

Returns
-------
int
    The number of records offered, ``len(records)`` (capped at
    2147483647), not the number stored.

Raises
------
MemoryError
    When storage runs out; the records stored before the failing one
    stay.

See Also
--------
GeomPhysicalWire.InitializeWireDataSet : Replace the set instead.
GeomPhysicalWire.addSingleWireData : Offer one record.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([2.0])])
>>> w.addWireDataSet([R([1.0]), R([2.0]), R([float("nan")])])
3
>>> [r.values for r in w.get_dataSet()]
[[1.0], [2.0]])doc";

// The earlier key 2.0 is gone, the first record with key 9.0 is stored and the second is dropped
// together with its tag, yet the count is 2. Keeping the earlier records on failure means that the
// new set has to be complete before the old one is given up; clearing first and then adding would
// lose both.
inline constexpr const char* GeomPhysicalWire_InitializeWireDataSet =
    R"doc(Replace the wire's set with the records of ``records`` that are accepted.

The records are offered in order to an empty set, as
``addWireDataSet`` offers them; nothing of the earlier set remains.

Parameters
----------
records : sequence of DataMeasureStructure
    The records offered.

Returns
-------
int
    The number of records offered, as ``addWireDataSet`` counts.

Raises
------
MemoryError
    When storage runs out; the wire then keeps its earlier records.

See Also
--------
GeomPhysicalWire.addWireDataSet : Add to the set instead.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3, [R([2.0])])
>>> w.InitializeWireDataSet([R([9.0]), R([9.0], [1])])
2
>>> [r.values for r in w.get_dataSet()]
[[9.0]])doc";

// The two calls in the example both give 1, though R() has no key and is not stored; the final
// length of 1 shows it. A caller who needs to know whether a record went in compares
// len(w.get_dataSet()) before and after the call.
inline constexpr const char* GeomPhysicalWire_addSingleWireData =
    R"doc(Offer one record to the wire's set.

It is stored unless it has no usable key or the set holds its key
already.

Parameters
----------
record : DataMeasureStructure
    The record offered.

Returns
-------
int
    1, whether or not the record was stored.

Raises
------
MemoryError
    When storage runs out; the set is then unchanged.

See Also
--------
GeomPhysicalWire.addWireDataSet : Offer several records.

Examples
--------
>>> from velmora import DataMeasureStructure as R, GeomPhysicalWire
>>> w = GeomPhysicalWire(1, 0, 2, 3)
>>> w.addSingleWireData(R([1.0])), w.addSingleWireData(R())
(1, 1)
>>> len(w.get_dataSet())
1)doc";

// Trace of the example: first[0] = (0, 1, 1) meets both second-list wires at z = 1, giving (1, 1,
// 1) and (2, 1, 1), and meets third[0] = (1, 1, 0) at y = 1, giving (1, 1, 1) once more. first[1]
// = (0, 2, 1) gives (1, 2, 1) and (2, 2, 1) and misses the third list, as its y is 2. That is five
// crossings but four distinct points, hence 4 cells and no repeated point under key 0.
inline constexpr const char* Tiling = R"doc(
Tiling()

The tiling stage over wire objects: crossing points, cells and wires.

``CreateCell`` finds where every wire of a first list crosses the wires
of a second and of a third list (through the index of the partner lists
that ``tile`` uses, with the answers of probing every pair), and the
result stays until the next call.
The result holds the wire objects it names; each cell handed out keeps
its result alive, so cells stay valid after a later ``CreateCell``. An
object made by ``__new__`` without ``__init__`` refuses every use with
TypeError.

See Also
--------
tile : The same tiling over integer arrays, in array form and faster.
GeomDataSource.wiresCrossCoord : The crossing rule.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> first = [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)]
>>> second = [GeomWire(10, 1, 0, 1), GeomWire(11, 2, 0, 1)]
>>> third = [GeomWire(20, 1, 1, 0)]
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), first, second, third)
>>> t
Tiling(4 cells)
>>> t.get_firstWirePoints()
{0: [(1, 1, 1), (2, 1, 1)], 1: [(1, 2, 1), (2, 2, 1)]}
)doc";

// Copying the coordinates first matters because the run goes on without the GIL. If it read the
// wire objects directly, a wire moved by another thread could cross some partners at its old place
// and others at its new one. The result then shows copied numbers beside the original objects, so
// the two may differ if a wire is changed later. In the failing example the message puts a fixed
// "a" before the type name, so "a int" is the exact text expected.
inline constexpr const char* Tiling_CreateCell =
    R"doc(Probe every wire of ``first`` against those of ``second`` and ``third``.

For each wire of ``first`` in order, the call tests it against every
wire of ``second`` in order, then of ``third``, by the rule of
``source.wiresCrossCoord``, and replaces the whole previous result with
what it finds. Second- and third-list wires are never tested against
each other; ill-formed wires simply cross nothing; an empty ``first``
gives an empty result. The wires are copied before the GIL is released:
another thread changing a wire object during the call changes nothing
it reads (the result shows the values copied), and the result names the
objects given.

Parameters
----------
source : GeomDataSource
    Whose crossing test decides; its stored wires are not read.
first, second, third : sequence of GeomWire
    The wire lists; any GeomWire, subclasses included.

Raises
------
TypeError
    When an element is not a GeomWire, naming the list and position.
MemoryError
    When storage runs out; the previous result is then kept.
KeyboardInterrupt
    On Ctrl-C (SIGINT) during the call, soon after it; the previous
    result is then kept.

See Also
--------
Tiling.get_cells : The cells found.
tile : The same tiling over integer arrays.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 2, 3)], [GeomWire(1, 5, 0, 3)], [])
>>> t.get_cells()
[GeomCell((5, 2, 3), index=0)]
>>> t.CreateCell(GeomDataSource(), [1], [], [])
Traceback (most recent call last):
    ...
TypeError: CreateCell: first[0] is a int, not a GeomWire)doc";

// The two partner lists are treated differently. If the second list held (1, 0, 1) twice, the
// point (1, 1, 1) would be listed twice; the third-list wire (1, 1, 0) gives that point again in
// the example and is left out because it is held already. first[1] = (0, 9, 9) matches neither z =
// 1 nor y = 1, so key 1 is absent and indexing the dict with 1 would raise KeyError.
inline constexpr const char* Tiling_get_firstWirePoints =
    R"doc(Return the crossing points of each first-list wire.

The points of ``first[i]`` are its crossings with the second-list wires
in list order (a repeat wherever two of them give the same point), then
those with the third-list wires in list order that the list does not
hold yet.

Returns
-------
dict of int to list of tuple
    For each position ``i`` of ``first`` that has a crossing, its points
    ``(x, y, z)``; positions without one have no key.

See Also
--------
Tiling.get_secondWirePoints : The points of the second list.
ListResult.points_of : The same points, from ``tile``.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> first = [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 9, 9)]
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), first, [GeomWire(10, 1, 0, 1)], [GeomWire(20, 1, 1, 0)])
>>> t.get_firstWirePoints()
{0: [(1, 1, 1)]})doc";

// The lists are not tied to an axis: second[0] = (9, 9, 0) is a z-wire. It is compared with the
// first list on y, where 9 equals neither 1 nor 2, so key 0 is missing. second[1] = (1, 0, 1)
// shares z = 1 with both first-list wires and gets their points in first-list order. The keys are
// therefore positions in the input and may have gaps.
inline constexpr const char* Tiling_get_secondWirePoints =
    R"doc(Return the crossing points of each second-list wire.

The points of ``second[j]`` are its crossings with the first-list wires,
in first-list order, repeats included.

Returns
-------
dict of int to list of tuple
    For each position ``j`` of ``second`` that has a crossing, its
    points ``(x, y, z)``; positions without one have no key.

See Also
--------
Tiling.get_firstWirePoints : The points of the first list.
Tiling.get_thirdWirePoints : The points of the third list.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> first = [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)]
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), first, [GeomWire(9, 9, 9, 0), GeomWire(10, 1, 0, 1)], [])
>>> t.get_secondWirePoints()
{1: [(1, 1, 1), (1, 2, 1)]})doc";

// One point appears on both sides of the example, once under first[0] and once under third[0]. The
// first list took it from the second-list wire and skipped the repeat, while the third list still
// records its own crossing. The points of the two partner lists can therefore add up to more than
// those of the first list: here 1 + 1 against 1.
inline constexpr const char* Tiling_get_thirdWirePoints =
    R"doc(Return the crossing points of each third-list wire.

The points of ``third[m]`` are its crossings with the first-list wires,
in first-list order, repeats included, also those that the first list
leaves out as repeats.

Returns
-------
dict of int to list of tuple
    For each position ``m`` of ``third`` that has a crossing, its points
    ``(x, y, z)``; positions without one have no key.

See Also
--------
Tiling.get_firstWirePoints : The points of the first list.
Tiling.get_secondWirePoints : The points of the second list.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1)], [GeomWire(10, 1, 0, 1)],
...              [GeomWire(20, 1, 1, 0)])
>>> t.get_thirdWirePoints(), t.get_firstWirePoints()
({0: [(1, 1, 1)]}, {0: [(1, 1, 1)]}))doc";

// A cell is made for a point and not for a crossing, so two wire pairs that meet in the same place
// share one. In the example first[0] finds (1, 1, 1) and first[1] finds (1, 2, 1), which fixes
// indexes 0 and 1. Reordering the first list would renumber the cells even though the set of
// points stayed the same.
inline constexpr const char* Tiling_get_cells =
    R"doc(Return the cells: one per distinct crossing point, in first-found order.

Each cell's ``index`` is its position in the list and its values and
tags are empty. Each cell keeps its result alive, so it stays valid
after a later ``CreateCell``.

Returns
-------
list of GeomCell
    The cells.

See Also
--------
Tiling.get_cellToWires : The wires of each cell.
TileResult.cells : The cells of ``tile``, as an array.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)],
...              [GeomWire(10, 1, 0, 1)], [])
>>> t.get_cells()
[GeomCell((1, 1, 1), index=0), GeomCell((1, 2, 1), index=1)])doc";

// In the example the crossing with the second list records ident 0 and then 10. The crossing with
// the third list falls in the same cell, finds ident 0 listed already and adds 20, which gives [0,
// 10, 20]. Wires are told apart by list and position, so their idents need not be unique for this
// to work.
inline constexpr const char* Tiling_get_cellToWires =
    R"doc(Return each cell with the distinct wires that cross in it.

The wires are the objects given to ``CreateCell``, in the order found,
the first-list wire of a probe before its partner.

Returns
-------
list of tuple
    ``(cell, wires)`` per cell, in cell order: a GeomCell and a list of
    GeomWire.

See Also
--------
Tiling.get_wireToCells : The cells of each wire.
TileResult.wires_of : The same, from ``tile``.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1)], [GeomWire(10, 1, 0, 1)],
...              [GeomWire(20, 1, 1, 0)])
>>> [(c.get_coord(), [w.ident for w in ws]) for c, ws in t.get_cellToWires()]
[((1, 1, 1), [0, 10, 20])])doc";

// The example sorts by ident because the order of the wires is undefined; without sorted it could
// fail from one run to the next. Wire 10 has z = 1 in common with both first-list wires and so
// names the cells 0 and 1, while those two name one cell apiece.
inline constexpr const char* Tiling_get_wireToCells =
    R"doc(Return each wire that has a crossing with the numbers of its cells.

The wires are the objects given to ``CreateCell``; each appears once,
with its distinct cells (positions in ``get_cells()``) in the order
found. The order of the wires themselves is not defined: sort them if it
matters.

Returns
-------
list of tuple
    ``(wire, cells)`` per wire: a GeomWire and a list of int.

See Also
--------
Tiling.get_cellToWires : The wires of each cell.
ListResult.cells_of : The same, from ``tile``.

Examples
--------
>>> from velmora import GeomDataSource, GeomWire, Tiling
>>> t = Tiling()
>>> t.CreateCell(GeomDataSource(), [GeomWire(0, 0, 1, 1), GeomWire(1, 0, 2, 1)],
...              [GeomWire(10, 1, 0, 1)], [])
>>> sorted((w.ident, cells) for w, cells in t.get_wireToCells())
[(0, [0]), (1, [1]), (10, [0, 1])])doc";

// In the example the two wires of the second list have two crossings each, hence 4 points. Wire 0
// of that list, (1, 0, 1), names the cells 0 and 2 and not 0 and 1, because first-list wire 0 also
// found (2, 1, 1), which became cell 1, before first-list wire 1 found (1, 2, 1). Two offset
// arrays are needed since points may repeat within a wire while its cells do not.
inline constexpr const char* ListResult = R"doc(
The part of a tiling that belongs to one input list of n wires.

``points[offsets[i]:offsets[i + 1]]`` (shape (k, 3), int32) are the
crossing points of wire i in the order found, and
``cells[cell_offsets[i]:cell_offsets[i + 1]]`` (int32) the numbers of its
distinct cells. A wire without crossings has empty ranges. Offsets are
int64 arrays of length n + 1. The arrays are read-only views of the
result's storage, which they keep alive. A ListResult is had from a
TileResult (``first``, ``second``, ``third``); ``ListResult()`` raises
TypeError, and so does every use of an object made by ``__new__``.

See Also
--------
TileResult : The whole tiling.
Tiling.get_firstWirePoints : The same points over wire objects.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]])
>>> r.second
ListResult(2 wires, 4 points)
>>> r.second.points_of(0).tolist(), r.second.cells_of(0).tolist()
([[1, 1, 1], [1, 2, 1]], [0, 2])
)doc";

// One entry more than there are wires lets the range of the last wire be read like the others. In
// the example wire 0 has one point and wire 1 has none, so the counts 1 and 0 add up to 0, 1, 1,
// and two equal neighbours mean an empty range. numpy prints no dtype for its default integer, so
// int64 stays unseen where int32 arrays print theirs.
inline constexpr const char* ListResult_offsets = R"doc(
Where each wire's points start in ``points``: int64, length n + 1.

``offsets[0]`` is 0, the values never decrease, and ``offsets[n]`` is
``len(points)``. A read-only view.

See Also
--------
ListResult.points : The points these offsets cut.
ListResult.points_of : The points of one wire.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1], [0, 9, 9]], [[1, 0, 1]], [])
>>> r.first.offsets
array([0, 1, 1])
)doc";

inline constexpr const char* ListResult_points = R"doc(
The crossing points of all wires of the list, wire by wire: shape (k, 3).

Row by row ``(x, y, z)``, int32, each wire's points in the order found
(``offsets`` cuts them). For the first list, a point that a third-list
wire gives once more is left out; the partner lists hold every
crossing, in first-list order. A read-only view.

See Also
--------
ListResult.offsets : Where each wire's points start.
ListResult.points_of : The points of one wire.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1]], [[1, 0, 1]], [[1, 1, 0]])
>>> r.first.points
array([[1, 1, 1]], dtype=int32)
>>> r.third.points
array([[1, 1, 1]], dtype=int32)
)doc";

// These offsets differ from those for points as soon as a point repeats. With one first-list wire
// (0, 1, 1) and (1, 0, 1) given twice in the second list, the first wire has two points but one
// cell, so offsets would be 0, 2 and cell_offsets 0, 1. Cutting cells with the wrong array would
// mix up wires.
inline constexpr const char* ListResult_cell_offsets = R"doc(
Where each wire's cell numbers start in ``cells``: int64, length n + 1.

``cell_offsets[0]`` is 0, the values never decrease, and
``cell_offsets[n]`` is ``len(cells)``. A read-only view.

See Also
--------
ListResult.cells : The cell numbers these offsets cut.
ListResult.cells_of : The cells of one wire.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [])
>>> r.first.cell_offsets
array([0, 2, 4])
)doc";

// The numbers are in order of discovery and need not ascend across the array: wire 0 of the second
// list holds cells 0 and 2, wire 1 holds 1 and 3, which reads 0, 2, 1, 3. A binary search over the
// whole array would therefore be wrong. In a join, RowRepeats in ArrayJoin.cpp keeps a wire from
// naming a cell twice when several chunks found it.
inline constexpr const char* ListResult_cells = R"doc(
The distinct cells of all wires of the list, wire by wire: int32.

Each wire's cells are numbers of rows of ``TileResult.cells``, in the
order found, none twice (``cell_offsets`` cuts them). A read-only view.

See Also
--------
ListResult.cell_offsets : Where each wire's cell numbers start.
ListResult.cells_of : The cells of one wire.
TileResult.cells : The points the numbers name.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [])
>>> r.second.cells
array([0, 2, 1, 3], dtype=int32)
)doc";

// With two wires, -1 stands for wire 1, whose points are rows 2 and 3 because offsets is 0, 2, 4.
// Accepted positions run from -2 to 1, so 2 is refused, and the message quotes the number as
// given. As the array is a view, it keeps the storage of the whole result alive even when it
// covers a few rows; a copy avoids that.
inline constexpr const char* ListResult_points_of =
    R"doc(Return the crossing points of wire ``i`` of the list.

Negative ``i`` counts from the end, as in a Python sequence. The array
is a read-only view of the result's storage, nothing copied.

Parameters
----------
i : int
    The wire's position in its input list.

Returns
-------
numpy.ndarray
    Shape (k, 3), int32: ``points[offsets[i]:offsets[i + 1]]``; k is 0
    for a wire without crossings.

Raises
------
IndexError
    When ``i`` lies outside the list.
TypeError
    When ``i`` is not an integer (a bool is not one).

See Also
--------
ListResult.cells_of : The cells of the same wire.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [])
>>> r.first.points_of(-1)
array([[1, 2, 1],
       [2, 2, 1]], dtype=int32)
>>> r.first.points_of(2)
Traceback (most recent call last):
    ...
IndexError: points_of: wire 2 out of range for 2 wires)doc";

// The second call of the example uses the numbers directly as a row index: 0 and 2 select (1, 1,
// 1) and (1, 2, 1) from r.cells. That lookup makes a new array, unlike the view returned here. For
// a wire with repeated points the rows fetched this way are fewer than those of points_of, since a
// cell is named once.
inline constexpr const char* ListResult_cells_of =
    R"doc(Return the numbers of the distinct cells of wire ``i`` of the list.

Negative ``i`` counts from the end, as in a Python sequence. The numbers
are rows of ``TileResult.cells``, in the order found; the array is a
read-only view of the result's storage.

Parameters
----------
i : int
    The wire's position in its input list.

Returns
-------
numpy.ndarray
    Int32: ``cells[cell_offsets[i]:cell_offsets[i + 1]]``; empty for a
    wire without crossings.

Raises
------
IndexError
    When ``i`` lies outside the list.
TypeError
    When ``i`` is not an integer (a bool is not one).

See Also
--------
ListResult.points_of : The points of the same wire.
TileResult.wires_of : The wires of a cell.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [])
>>> r.second.cells_of(0)
array([0, 2], dtype=int32)
>>> r.cells[r.second.cells_of(0)]
array([[1, 1, 1],
       [1, 2, 1]], dtype=int32))doc";

// The numbers of the example follow from its wires: first-list wire (0, 1, 1) finds (1, 1, 1) and
// (2, 1, 1), then wire (0, 2, 1) finds (1, 2, 1) and (2, 2, 1). The third-list wire (1, 1, 0)
// lands on cell 0 again and adds itself there, so wires_of(0) has one entry from each list. The
// repr gives the cell count and then the lengths of the three input lists, 2, 2 and 1, not counts
// of crossings.
inline constexpr const char* TileResult = R"doc(
A tiling in array form, as ``tile`` and ``join`` make it.

``cells``: shape (c, 3), int32, row k the point of cell k, in first-found
order. ``first``, ``second``, ``third``: a ``ListResult`` each. The wires
of cell k are ``cell_wire_lists[o:p]`` (0, 1, 2 for first, second, third;
int8) and ``cell_wire_positions[o:p]`` (int32), with ``o, p =
cell_wire_offsets[k], cell_wire_offsets[k + 1]`` (int64), in the order
found. Every array is a read-only view of storage that the result shares
with its views; a result never changes.

``as_dict()`` gives the arrays by name, for example for ``numpy.savez``;
``TileResult.from_dict`` makes a result from such a mapping, checked. A
result pickles as its arrays, at any protocol, and unpickling checks them
as ``from_dict`` does (ValueError for a state that is no such mapping);
``__setstate__`` raises TypeError on a result that holds arrays already.
``TileResult()`` raises TypeError, and so does every use of an object made
by ``__new__``.

See Also
--------
tile : The tiling that makes a result.
join : One result from the results of chunks of the first list.
Tiling : The same tiling over wire objects.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]])
>>> r
TileResult(4 cells; wires 2, 2, 1)
>>> r.cells
array([[1, 1, 1],
       [2, 1, 1],
       [1, 2, 1],
       [2, 2, 1]], dtype=int32)
>>> r.wires_of(0)
[(0, 0), (1, 0), (2, 0)]
)doc";

// Row numbers are what the other arrays refer to, so sorting or filtering a copy of this array
// breaks the link to them. A join keeps first-found order whatever its thread count: numberCells
// in ArrayJoin.cpp ranks first finds by chunk and then by cell within the chunk, not by which
// thread ended first.
inline constexpr const char* TileResult_cells = R"doc(
The cells: shape (c, 3), int32, row k the point of cell k.

One row per distinct crossing point, in the order first found, as
``Tiling.get_cells`` orders them. A read-only view.

See Also
--------
TileResult.wires_of : The wires of a cell.
ListResult.cells_of : The cells of a wire.

Examples
--------
>>> import velmora
>>> velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], []).cells
array([[1, 1, 1],
       [2, 1, 1]], dtype=int32)
)doc";

// In the example cell 0 is (1, 1, 1), where one wire of each list meets, and cell 1 is (2, 1, 1),
// where the first-list wire meets second[1]. The counts 3 and 2 add up to 0, 3, 5. The last entry
// is the length of the two arrays it cuts.
inline constexpr const char* TileResult_cell_wire_offsets = R"doc(
Where each cell's wires start: int64, length c + 1.

The wires of cell k are at positions ``cell_wire_offsets[k]`` up to
``cell_wire_offsets[k + 1]`` of ``cell_wire_lists`` and
``cell_wire_positions``. A read-only view.

See Also
--------
TileResult.wires_of : The wires of one cell as pairs.

Examples
--------
>>> import velmora
>>> velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]]).cell_wire_offsets
array([0, 3, 5])
)doc";

// All three wires of the example meet in (1, 1, 1), so one cell lists 0, 1 and 2. The 0 stands
// once although wire 0 takes part in two crossings there, because a wire already listed for the
// cell is not added again. A join drops such repeats across chunks too, by comparing the pair of
// list and position.
inline constexpr const char* TileResult_cell_wire_lists = R"doc(
The list of each wire of each cell: int8, 0, 1 or 2.

0 for the first list, 1 for the second, 2 for the third; cell by cell
(``cell_wire_offsets`` cuts them), each cell's distinct wires in the
order found, the first-list wire of a crossing before its partner. A
read-only view.

See Also
--------
TileResult.cell_wire_positions : Where each of these wires stands in its list.
TileResult.wires_of : The wires of one cell as pairs.

Examples
--------
>>> import velmora
>>> velmora.tile([[0, 1, 1]], [[1, 0, 1]], [[1, 1, 0]]).cell_wire_lists
array([0, 1, 2], dtype=int8)
)doc";

// A position alone is ambiguous, as position 0 exists in every non-empty list. In the example
// second[0] = (9, 0, 9) differs in z and crosses nothing, so the cell names first-list position 0
// and second-list position 1. A join shifts first-list positions by the wires of earlier chunks
// and leaves the others alone: with 2 wires in chunk 0, position 1 of chunk 1 becomes 3.
inline constexpr const char* TileResult_cell_wire_positions = R"doc(
The position of each wire of each cell in its input list: int32.

Beside ``cell_wire_lists``, entry by entry. A read-only view.

See Also
--------
TileResult.cell_wire_lists : The list of each of these wires.
TileResult.wires_of : The wires of one cell as pairs.

Examples
--------
>>> import velmora
>>> velmora.tile([[0, 1, 1]], [[9, 0, 9], [1, 0, 1]], []).cell_wire_positions
array([0, 1], dtype=int32)
)doc";

// There are two crossings in the example but one point in the list: (1, 1, 1) comes from the
// second-list wire, and the third-list wire gives it again and is skipped. The count of points
// here is therefore no count of crossings; the two partner lists together give that, here 1 + 1 =
// 2.
inline constexpr const char* TileResult_first = R"doc(
The part of the tiling that belongs to the first list.

Its points hold each crossing with the second list, and each crossing
with the third list that the wire does not hold yet.

See Also
--------
ListResult : What it holds.
TileResult.second : The part of the second list.

Examples
--------
>>> import velmora
>>> velmora.tile([[0, 1, 1]], [[1, 0, 1]], [[1, 1, 0]]).first
ListResult(1 wires, 1 points)
)doc";

// The wire (1, 0, 1) meets both first-list wires at z = 1, and its points differ in y alone, as y
// comes from the first-list wire. When chunks of the first list are joined, this list keeps its
// length and its wires collect points from the chunks, whereas the first list grows by the wires
// of each chunk.
inline constexpr const char* TileResult_second = R"doc(
The part of the tiling that belongs to the second list.

Each wire's points are its crossings with the first list, in first-list
order.

See Also
--------
ListResult : What it holds.
TileResult.first : The part of the first list.

Examples
--------
>>> import velmora
>>> velmora.tile([[0, 1, 1], [0, 2, 1]], [[1, 0, 1]], []).second.points
array([[1, 1, 1],
       [1, 2, 1]], dtype=int32)
)doc";

// The repr shows one point although the first list left out its own copy of this crossing, so the
// two parts are not mirror images. To learn whether a third-list wire crosses anything, ask here;
// the points of the first list do not tell which partner gave them.
inline constexpr const char* TileResult_third = R"doc(
The part of the tiling that belongs to the third list.

Each wire's points are its crossings with the first list, in first-list
order, also those that the first list leaves out as repeats.

See Also
--------
ListResult : What it holds.
TileResult.first : The part of the first list.

Examples
--------
>>> import velmora
>>> velmora.tile([[0, 1, 1]], [[1, 0, 1]], [[1, 1, 0]]).third
ListResult(1 wires, 1 points)
)doc";

// The third-list wire (1, 1, 0) passes through (1, 1, 1) and not through (2, 1, 1). Cell 0
// therefore has three pairs, while cell -1, which is cell 1 of two, has the first-list wire and
// second[1], giving (0, 0) and (1, 1). The first number of a pair chooses the list, so (0, 1) and
// (1, 1) are different wires.
inline constexpr const char* TileResult_wires_of =
    R"doc(Return the distinct wires that cross in cell ``k``.

Negative ``k`` counts from the end, as in a Python sequence. The wires
come in the order found, the first-list wire of a crossing before its
partner.

Parameters
----------
k : int
    The cell's number: its row in ``cells``.

Returns
-------
list of tuple of int
    ``(list, position)`` per wire: 0, 1 or 2 for the first, second or
    third list, and the wire's position in it.

Raises
------
IndexError
    When ``k`` lies outside the cells.
TypeError
    When ``k`` is not an integer (a bool is not one).

See Also
--------
TileResult.cell_wire_lists : The same lists for every cell, as an array.
ListResult.cells_of : The cells of a wire.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1]], [[1, 0, 1], [2, 0, 1]], [[1, 1, 0]])
>>> r.wires_of(0), r.wires_of(-1)
([(0, 0), (1, 0), (2, 0)], [(0, 0), (1, 1)]))doc";

// The mapping has 16 entries: cells, four arrays for each of the three lists, and three for the
// wires of the cells. Names with a dot cannot be typed as keyword arguments, so the example passes
// them with **. It rewinds the file before loading, since writing leaves the position at the end,
// and assigns the result of seek to _ because the returned 0 would otherwise print as unexpected
// output.
inline constexpr const char* TileResult_as_dict =
    R"doc(Return every array of the result by its name.

The names are ``"cells"``, ``"first.offsets"``, ``"first.points"``,
``"first.cell_offsets"``, ``"first.cells"``, the same for ``"second"``
and ``"third"``, then ``"cell_wire_offsets"``, ``"cell_wire_lists"`` and
``"cell_wire_positions"``: what ``from_dict`` takes back. The arrays
are read-only views, nothing copied.

Returns
-------
dict of str to numpy.ndarray
    The arrays by name.

See Also
--------
TileResult.from_dict : A result from such a mapping.

Examples
--------
>>> import io, numpy, velmora
>>> r = velmora.tile([[0, 1, 1]], [[1, 0, 1]], [[1, 1, 0]])
>>> parts = r.as_dict()
>>> parts["first.points"]
array([[1, 1, 1]], dtype=int32)
>>> file = io.BytesIO()
>>> numpy.savez(file, **parts)
>>> _ = file.seek(0)
>>> with numpy.load(file) as saved:
...     velmora.TileResult.from_dict(saved)
TileResult(1 cells; wires 1, 1, 1))doc";

// The copy has to come before the check: values tested in the caller's arrays could change
// afterwards, while the copy stays as it was tested. The check matters to later code, since the
// join in ArrayJoin.cpp uses offsets and cell numbers as indices without testing them, as
// ChunkView requires. In the example the int64 arrays pass because their values fit the narrower
// types, also the int8 of cell_wire_lists. With cells deleted, the message names the missing part,
// and that text is matched exactly.
inline constexpr const char* TileResult_from_dict =
    R"doc(Make a result from a mapping of part names to integer arrays.

The names are those that ``as_dict`` gives, for instance from
``numpy.load`` of a file that ``numpy.savez`` wrote. The arrays may
have any integer dtype, in either byte order, whose values fit the
documented one (int32 for points, cells, cell numbers and positions,
int8 for cell_wire_lists, int64 for offsets); an empty list ``[]``
stands for an empty part. They are copied, then checked: shapes,
offsets, every number that names a cell or a wire, cells and wires
naming each other, each wire's points against its cells. Another thread
changing them during the call can make it refuse them, never crash it.

Parameters
----------
parts : mapping of str to array_like
    The arrays by name; other keys are ignored.

Returns
-------
TileResult
    A result of its own, sharing nothing with ``parts``.

Raises
------
ValueError
    Naming the part (``TileResult.from_dict: first.cells: ...``) when a
    part is missing, not integers, of another shape, holds a value that
    does not fit its dtype, or when the arrays are not a tiling's.
TypeError
    When ``parts`` is not a mapping.
MemoryError
    When storage runs out.
KeyboardInterrupt
    On Ctrl-C (SIGINT) during the call, within milliseconds, in the copy
    as in the check; nothing is made.

See Also
--------
TileResult.as_dict : The mapping of a result.

Examples
--------
>>> import velmora
>>> r = velmora.tile([[0, 1, 1]], [[1, 0, 1]], [[1, 1, 0]])
>>> parts = {name: a.astype("int64") for name, a in r.as_dict().items()}
>>> velmora.TileResult.from_dict(parts)
TileResult(1 cells; wires 1, 1, 1)
>>> del parts["cells"]
>>> velmora.TileResult.from_dict(parts)
Traceback (most recent call last):
    ...
ValueError: TileResult.from_dict: cells: is missing)doc";

}  // namespace Velmora::python::doc

#endif  // VELMORA_PYTHON_SRC_DOCSTRINGS_H
