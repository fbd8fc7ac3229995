/*
 * Makes one class name known by forward declaration and defines nothing.
 */
#pragma once
class PcDatabasePane;
