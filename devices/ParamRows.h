#pragma once
// Builds the rows of a parameter table. A row names the device setting it drives and the form
// the setting is kept in; from that it gets the store and load functions that setParam and
// getParam call, and the physical mappings the song compiler reads. The setting is a data member
// (&Kind::member) or one element of an array member (ParamRows::Element).
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "devices/Device.h"
#include "devices/ParamInfo.h"
#include "devices/ParamScale.h"
#include "devices/dsp/DspMath.h"

class ParamRows {
    // The argument type of a one-argument function pointer, and the class of a member pointer.
    template <class Function>
    struct Argument;
    template <class Result, class Arg>
    struct Argument<Result (*)(Arg)> {
        using type = Arg;
    };

    template <class Pointer>
    struct Owner;
    template <class Kind, class T>
    struct Owner<T Kind::*> {
        using type = Kind;
    };

public:
    ParamRows() = delete;

    // Element kIndex of the array member Array; with Setting, that member of the element.
    template <auto Array, std::size_t kIndex, auto Setting = nullptr>
    struct Element {};

    // Kept as the normalised value itself, with no physical form.
    template <auto Field>
    static constexpr ParamInfo plain(std::string_view name, float defaultValue) {
        return {name, "", defaultValue, nullptr, nullptr, &storePlain<Field>, &loadPlain<Field>};
    }

    // Kept as the normalised value; the song source may give it in the physical form.
    template <auto Field>
    static constexpr ParamInfo plain(std::string_view name, std::string_view unit,
                                     float defaultValue, double (*toPhysical)(float),
                                     float (*toNormalised)(double)) {
        return {name,
                unit,
                defaultValue,
                toPhysical,
                toNormalised,
                &storePlain<Field>,
                &loadPlain<Field>};
    }

    // Kept as 1 - the normalised value.
    template <auto Field>
    static constexpr ParamInfo complement(std::string_view name, float defaultValue) {
        return {name,
                "",
                defaultValue,
                nullptr,
                nullptr,
                &storeComplement<Field>,
                &loadComplement<Field>};
    }

    // Kept in physical form: Mapping(normalised) goes in, Inverse(setting) comes back out. The
    // default is the constructor's physical setting.
    template <auto Field, auto Mapping, auto Inverse>
    static ParamInfo physical(std::string_view name, std::string_view unit,
                              typename Argument<decltype(Inverse)>::type physicalDefault) {
        return {name,
                unit,
                Inverse(physicalDefault),
                &physicalOf<Mapping>,
                &normalisedOf<Inverse>,
                &storePhysical<Field, Mapping>,
                &loadPhysical<Field, Inverse>};
    }

    // An envelope time in milliseconds (ParamScale::envelopeTime).
    template <auto Field>
    static ParamInfo envelopeTime(std::string_view name, float defaultMs) {
        return physical<Field, &ParamScale::envelopeTime, &ParamScale::envelopeTimeParam>(
            name, "ms", defaultMs);
    }

    // A frequency in Hz (ParamScale::frequency).
    template <auto Field>
    static ParamInfo frequency(std::string_view name, float defaultHz) {
        return physical<Field, &ParamScale::frequency, &ParamScale::frequencyParam>(name, "Hz",
                                                                                    defaultHz);
    }

private:
    template <auto Array, std::size_t kIndex, auto Setting>
    static auto& element(Element<Array, kIndex, Setting>, auto& device) {
        using Kind = typename Owner<decltype(Array)>::type;
        constexpr bool kConst = std::is_const_v<std::remove_reference_t<decltype(device)>>;
        using KindRef = std::conditional_t<kConst, const Kind&, Kind&>;
        auto& item = (static_cast<KindRef>(device).*Array)[kIndex];
        if constexpr (std::is_same_v<decltype(Setting), std::nullptr_t>)
            return item;
        else
            return item.*Setting;
    }

    // The setting Field names, in a device of its kind.
    template <auto Field>
    static auto& field(Device& device) {
        if constexpr (std::is_member_object_pointer_v<decltype(Field)>)
            return static_cast<typename Owner<decltype(Field)>::type&>(device).*Field;
        else
            return element(Field, device);
    }
    template <auto Field>
    static const auto& field(const Device& device) {
        if constexpr (std::is_member_object_pointer_v<decltype(Field)>)
            return static_cast<const typename Owner<decltype(Field)>::type&>(device).*Field;
        else
            return element(Field, device);
    }

    template <class T>
    static double toDouble(T value) {
        if constexpr (std::is_enum_v<T>)
            return static_cast<double>(static_cast<std::underlying_type_t<T>>(value));
        else
            return static_cast<double>(value);
    }
    // A physical value from the song source in the type the inverse mapping takes; counts and
    // modes round to the nearest integer (halves to even), switches are on from one half.
    template <class T>
    static T fromDouble(double value) {
        if constexpr (std::is_same_v<T, bool>)
            return value >= 0.5;
        else if constexpr (std::is_enum_v<T>)
            return static_cast<T>(dspmath::roundToInt(value));
        else if constexpr (std::is_integral_v<T>)
            return static_cast<T>(dspmath::roundToInt(value));
        else
            return static_cast<T>(value);
    }

    template <auto Mapping>
    static double physicalOf(float normalised) {
        return toDouble(Mapping(normalised));
    }
    template <auto Inverse>
    static float normalisedOf(double physical) {
        return Inverse(fromDouble<typename Argument<decltype(Inverse)>::type>(physical));
    }

    template <auto Field>
    static void storePlain(Device& device, float normalised) {
        field<Field>(device) = normalised;
    }
    template <auto Field>
    static float loadPlain(const Device& device) {
        return field<Field>(device);
    }
    template <auto Field>
    static void storeComplement(Device& device, float normalised) {
        field<Field>(device) = static_cast<float>(1.0 - normalised);
    }
    template <auto Field>
    static float loadComplement(const Device& device) {
        return static_cast<float>(1.0 - field<Field>(device));
    }
    template <auto Field, auto Mapping>
    static void storePhysical(Device& device, float normalised) {
        auto& setting = field<Field>(device);
        // The setting takes the mapping's result as it is: no conversion may round it again.
        static_assert(std::is_same_v<std::remove_reference_t<decltype(setting)>,
                                     decltype(Mapping(normalised))>);
        setting = Mapping(normalised);
    }
    template <auto Field, auto Inverse>
    static float loadPhysical(const Device& device) {
        return Inverse(field<Field>(device));
    }
};
